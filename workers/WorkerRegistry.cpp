#include "workers/WorkerRegistry.h"

#include <algorithm>

#include "workers/ThreadControl.h"

void CWorkerRegistry::Register(IntThreadControl* worker) {
  if (!worker) return;
  std::lock_guard<std::mutex> hold(lock);
  if (std::find(workers.begin(), workers.end(), worker) == workers.end()) workers.push_back(worker);
}

void CWorkerRegistry::Unregister(IntThreadControl* worker) {
  if (!worker) return;
  std::lock_guard<std::mutex> hold(lock);
  const auto found = std::find(workers.begin(), workers.end(), worker);
  if (found != workers.end()) workers.erase(found);
}

void CWorkerRegistry::PauseAll() {
  std::lock_guard<std::mutex> hold(lock);
  for (IntThreadControl* worker : workers) {
    if (worker) worker->Pause();
  }
}

void CWorkerRegistry::ResumeAll() {
  std::lock_guard<std::mutex> hold(lock);
  for (IntThreadControl* worker : workers) {
    if (worker) worker->Resume();
  }
}

void CWorkerRegistry::StopAll() {
  std::lock_guard<std::mutex> hold(lock);
  for (IntThreadControl* worker : workers) {
    if (worker) worker->Stop();
  }
}

std::vector<IntThreadControl*> CWorkerRegistry::Workers() {
  std::lock_guard<std::mutex> hold(lock);
  return workers;
}

bool CWorkerRegistry::Empty() {
  std::lock_guard<std::mutex> hold(lock);
  return workers.empty();
}
