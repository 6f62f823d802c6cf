// IntThreadControl: what every background worker (checksum and patch-file
// workers) has: its thread, its control flags and one way to wait; and the
// contract between a worker and the thread that owns it. Each worker owns its
// own inputs and results.
//
// Workers are controlled cooperatively: owners poll `running` (or wait on their
// ownerSignal); a worker looks at its stop and pause flags between units of
// work, and the base clears `running` when the worker's Run returns. Pause,
// Resume and Stop only store flags and wake a parked worker; they never block,
// so they may be called under the worker registry's lock.
//
// Calling order for an owner: construct and fill the inputs; Start;
// CWorkerRegistry::Register; poll `running` until it reads false; Unregister;
// destroy.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "platform/ThreadSafety.h"

// Wakes a waiting loop early: Wait returns once Notify was called since the last
// Wait, or after the given time. Polling loops stay correct without it; it only
// spares them the rest of their wait when something changed.
class CWakeSignal {
 public:
  void Notify() {
    {
      platform::CMutexLock hold(lock);
      raised = true;
    }
    changed.notify_all();
  }
  void Wait(uint32_t milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    platform::CMutexLock hold(lock);
    while (!raised && std::chrono::steady_clock::now() < end) {
      hold.WaitFor(changed, end - std::chrono::steady_clock::now());
    }
    raised = false;
  }

 private:
  platform::CMutex lock;
  std::condition_variable changed;
  bool raised OSTREND_GUARDED_BY(lock) = false;
};

class IntThreadControl {
 public:
  IntThreadControl() = default;
  IntThreadControl(const IntThreadControl&) = delete;
  IntThreadControl& operator=(const IntThreadControl&) = delete;

  // Unless the thread exists, sets `running` and creates the thread on Run.
  // `running` is set first so that a Run which ends at once cannot have its
  // clearing overwritten; when the thread cannot be created, `running` goes
  // back to false so that no owner waits for it. Does not clear any flag.
  virtual void Start();
  // The worker parks before its next unit of work until resumed or stopped.
  virtual void Pause();
  virtual void Resume();
  // The worker ends before its next unit of work, parked or not; a later Resume
  // does not bring it back.
  virtual void Stop();
  // Owners destroy a worker only after they have seen `running` false; the
  // thread has then made its last access to the object and is reaped here.
  virtual ~IntThreadControl();

  std::thread thread;  // not joinable until Start created the thread
  // True from Start until Run has returned. Cleared with a release store; an
  // owner that reads false with an acquire load sees everything the worker wrote.
  std::atomic<bool> running{false};
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> paused{false};
  // Why the thread could not be created, in the system's words ("" while
  // nothing failed); set by Start.
  std::string startFailure;
  // The owner's signal, notified when the worker ends (and by workers at
  // moments their owners wait for); may be null. Set before Start; it must
  // outlive the thread.
  CWakeSignal* ownerSignal = nullptr;

 protected:
  // The worker's routine, on its own thread.
  virtual void Run() {}
  // Creates `thread` on body; false when the system cannot. Tests put in a
  // worker whose thread never starts.
  virtual bool LaunchThread(std::function<void()> body);
  // Waits up to milliseconds, or until Wake, Resume or Stop.
  void Park(uint32_t milliseconds) { wake.Wait(milliseconds); }
  // Ends a Park early.
  void Wake() { wake.Notify(); }

 private:
  CWakeSignal wake;
};

// How long a polling owner waits between looks at its workers, and a parked
// worker between looks at its flags.
inline constexpr uint32_t kOwnerPollMs = 25;
inline constexpr uint32_t kWorkerParkMs = 25;
