// CTransferPause: the player's pause of every transfer of a run. One thread
// (a front end's) sets and clears it; the sessions given it look at it from
// their own threads: while it is set they send no request and take in no body
// byte, and the time it lasts counts towards none of their bounds.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/ThreadSafety.h"

class CTransferPause {
 public:
  // Both idempotent; nowMs is platform::TickCount().
  void Pause(uint32_t nowMs) {
    platform::CMutexLock hold(lock);
    if (paused.load(std::memory_order_relaxed)) return;
    sinceMs = nowMs;
    paused.store(true, std::memory_order_release);
  }
  void Resume(uint32_t nowMs) {
    platform::CMutexLock hold(lock);
    if (!paused.load(std::memory_order_relaxed)) return;
    totalMs += nowMs - sinceMs;
    paused.store(false, std::memory_order_release);
  }
  bool Paused() const { return paused.load(std::memory_order_acquire); }
  // Milliseconds spent paused since this object was made, a pause under way
  // counted up to nowMs: what a budget that grows with time leaves out.
  uint64_t PausedMs(uint32_t nowMs) const {
    platform::CMutexLock hold(lock);
    return totalMs + (paused.load(std::memory_order_relaxed) ? nowMs - sinceMs : 0);
  }

 private:
  mutable platform::CMutex lock;
  std::atomic<bool> paused{false};
  uint32_t sinceMs OSTREND_GUARDED_BY(lock) = 0;
  uint64_t totalMs OSTREND_GUARDED_BY(lock) = 0;
};
