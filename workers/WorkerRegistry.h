// CWorkerRegistry: the running background workers of one patch run, so that a
// cancel (or a worker that gives up) can pause, resume or stop all of them.
// Every operation takes the registry's lock; a worker's Pause, Resume and Stop
// only store flags, so calling them under it never blocks.
#pragma once
#include <vector>

#include "platform/ThreadSafety.h"

class IntThreadControl;

class CWorkerRegistry {
 public:
  // Adds worker unless it is null or already registered.
  void Register(IntThreadControl* worker);
  // Removes worker when it is registered.
  void Unregister(IntThreadControl* worker);
  void PauseAll();
  void ResumeAll();
  void StopAll();
  // The registered workers, in the order they were registered.
  std::vector<IntThreadControl*> Workers();
  bool Empty();

 private:
  platform::CMutex lock;
  std::vector<IntThreadControl*> workers OSTREND_GUARDED_BY(lock);
};
