// IntThreadControl: the control interface shared by the background workers
// (checksum and patch-file workers), and the contract between a worker and the
// thread that owns it.
//
// Workers are controlled cooperatively: owners poll `running`; a worker polls its
// own stop and pause flags between units of work and clears `running` as the
// last thing it does. Pause, Resume and Stop only store flags (and wake a parked
// worker) and never block, so they may be called under the worker registry's lock.
//
// Calling order for an owner: construct and fill the inputs; Start;
// CWorkerRegistry::Register; poll `running` until it reads 0; Unregister;
// destroy.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "archive/FileFingerprint.h"

class IntThreadControl {
 public:
  IntThreadControl() = default;
  IntThreadControl(const IntThreadControl&) = delete;
  IntThreadControl& operator=(const IntThreadControl&) = delete;

  // Creates the worker's thread on its routine, once: a worker whose thread was
  // already created is left alone. Does not clear any flag.
  virtual void Start() = 0;
  // The worker parks before its next unit of work until resumed or stopped.
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  // The worker ends before its next unit of work, parked or not; a later Resume
  // does not bring it back.
  virtual void Stop() = 0;
  // Owners destroy a worker only after they have seen `running` at 0; the thread
  // has then made its last access to the object and is reaped here.
  virtual ~IntThreadControl();

  std::thread thread;               // not joinable until Start created the thread
  std::vector<std::string> names;   // checksum worker: relative names of its share
  std::vector<uint32_t> weights;    // one per name: the file's expected size
  FingerprintMap results;           // checksum worker: relative name -> fingerprint
  // 1 from Start until the routine ends. The worker clears it with a release
  // store; an owner that reads 0 with an acquire load sees everything the
  // worker wrote.
  std::atomic<uint8_t> running{0};
  // Why the thread could not be created, in the system's words ("" while
  // nothing failed); set by Start.
  std::string startFailure;

 protected:
  // A thread routine; its argument is the worker.
  using ThreadRoutine = uint32_t (*)(void* worker);
  // What Start does: unless the thread exists, sets `running` and creates the
  // thread on routine(this). `running` is set first so that a routine which ends
  // at once cannot have its clearing overwritten; when the thread cannot be
  // created, `running` goes back to 0 so that no owner waits for it.
  void CreateThread(ThreadRoutine routine);
  // Creates `thread` on routine(this); false when the system cannot. Tests put
  // in a worker whose thread never starts.
  virtual bool LaunchThread(ThreadRoutine routine);

  // Parking without polling. Every change of a control flag is followed by
  // SignalFlags. A routine takes FlagEpoch before it tests its flags and, to
  // park, calls WaitForFlags with that epoch: it returns at once when a flag
  // changed in between, else when the next change is signalled.
  uint32_t FlagEpoch() const { return flagEpoch.load(std::memory_order_acquire); }
  void SignalFlags();
  void WaitForFlags(uint32_t epoch) const { flagEpoch.wait(epoch, std::memory_order_acquire); }

 private:
  std::atomic<uint32_t> flagEpoch{0};
};

// How long a polling owner waits between looks at its workers, and a routine
// that polls (rather than parks with WaitForFlags) between looks at its flags.
inline constexpr uint32_t kOwnerPollMs = 25;
inline constexpr uint32_t kWorkerParkMs = 25;
