/*
 * Keeps a lock-guarded list of worker pointers that holds no nulls and no duplicates. Register and
 * Unregister change the list. PauseAll, ResumeAll and StopAll pass the call to each registered
 * worker, in registration order, while holding the same lock. Workers returns a copy of the list.
 */
#include "workers/WorkerRegistry.h"

#include <algorithm>
#include <vector>

#include "workers/ThreadControl.h"

void CWorkerRegistry::Register(IntThreadControl* worker) {
  if (!worker) return;
  platform::CMutexLock hold(lock);
  // A second Register of the same worker does nothing, so a single Unregister is enough to remove
  // it.
  if (std::find(workers.begin(), workers.end(), worker) == workers.end()) workers.push_back(worker);
}

void CWorkerRegistry::Unregister(IntThreadControl* worker) {
  if (!worker) return;
  platform::CMutexLock hold(lock);
  const auto found = std::find(workers.begin(), workers.end(), worker);
  if (found != workers.end()) workers.erase(found);
}

void CWorkerRegistry::PauseAll() {
  platform::CMutexLock hold(lock);
  for (IntThreadControl* worker : workers) {
    if (worker) worker->Pause();
  }
}

void CWorkerRegistry::ResumeAll() {
  platform::CMutexLock hold(lock);
  for (IntThreadControl* worker : workers) {
    if (worker) worker->Resume();
  }
}

void CWorkerRegistry::StopAll() {
  platform::CMutexLock hold(lock);
  for (IntThreadControl* worker : workers) {
    if (worker) worker->Stop();
  }
}

std::vector<IntThreadControl*> CWorkerRegistry::Workers() {
  platform::CMutexLock hold(lock);
  // The copy is taken under the lock, so the caller can go through it while other threads register
  // or unregister.
  return workers;
}

bool CWorkerRegistry::Empty() {
  platform::CMutexLock hold(lock);
  return workers.empty();
}
