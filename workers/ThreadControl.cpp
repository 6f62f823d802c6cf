#include "workers/ThreadControl.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "app/Patcher.h"

IntThreadControl::~IntThreadControl() {
  // By the owners' contract the routine has already returned or is returning.
  if (thread.joinable()) thread.join();
}

void IntThreadControl::CreateThread(ThreadRoutine routine) {
  if (thread.joinable()) return;
  running.store(1, std::memory_order_release);
  try {
    thread = std::thread(routine, static_cast<void*>(this));
  } catch (const std::system_error&) {
    running.store(0, std::memory_order_release);
  }
}

void IntThreadControl::SignalFlags() {
  flagEpoch.fetch_add(1, std::memory_order_acq_rel);
  flagEpoch.notify_all();
}

void CPatcher::RegisterWorker(IntThreadControl* worker) {
  if (!worker) return;
  std::lock_guard<std::mutex> hold(workersLock);
  if (std::find(workers.begin(), workers.end(), worker) == workers.end()) workers.push_back(worker);
}

void CPatcher::UnregisterWorker(IntThreadControl* worker) {
  if (!worker) return;
  std::lock_guard<std::mutex> hold(workersLock);
  const auto found = std::find(workers.begin(), workers.end(), worker);
  if (found != workers.end()) workers.erase(found);
}

void CPatcher::PauseAllWorkers() {
  std::lock_guard<std::mutex> hold(workersLock);
  for (IntThreadControl* worker : workers) {
    if (worker) worker->Pause();
  }
}

void CPatcher::ResumeAllWorkers() {
  std::lock_guard<std::mutex> hold(workersLock);
  for (IntThreadControl* worker : workers) {
    if (worker) worker->Resume();
  }
}

void CPatcher::StopAllWorkers() {
  std::lock_guard<std::mutex> hold(workersLock);
  for (IntThreadControl* worker : workers) {
    if (worker) worker->Stop();
  }
}
