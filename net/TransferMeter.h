// CTransferMeter: what the sessions of one run move, counted as it arrives, for
// the rate and the amount a front end shows. Shared by the run's sessions
// (each on its own thread): atomics only.
#pragma once
#include <atomic>
#include <cstdint>

#include "net/TransferPause.h"

struct CTransferMeter {
  // Body bytes received by every session given this meter, as curl hands
  // them over (a few KiB at a time).
  std::atomic<uint64_t> received{0};
  // platform::TickCount() when the last of them arrived.
  std::atomic<uint32_t> lastArrivalMs{0};
  // Bytes of the planned downloads that turn out to need no fetch: entries a
  // merge takes from the local copy, the part of a file already on disk.
  std::atomic<uint64_t> notFetched{0};

  // A limit on the bytes every session of the run receives together, in
  // bytes a second (0: none); set before the sessions start, kept for the run.
  uint64_t limitBytesPerSecond = 0;
  // platform::TickCount() when the run began: the limit's budget grows from it.
  std::atomic<uint32_t> startMs{0};
  // The run's pause, when there is one: paused time adds nothing to the
  // limit's budget (set before the sessions start).
  const CTransferPause* pause = nullptr;
  std::atomic<uint64_t> pausedAtStartMs{0};

  void Reset(uint32_t nowMs) {
    received = 0;
    lastArrivalMs = 0;
    notFetched = 0;
    startMs = nowMs;
    pausedAtStartMs = pause ? pause->PausedMs(nowMs) : 0;
  }
  // How long a session should wait before it takes in more body bytes, so
  // that all of them together keep to the limit (an eighth of a second's
  // worth may come at once); 0 when it may go on.
  uint32_t WaitMs(uint32_t nowMs) const {
    if (limitBytesPerSecond == 0) return 0;
    uint64_t elapsed = static_cast<uint32_t>(nowMs - startMs.load(std::memory_order_relaxed));
    if (pause) {
      const uint64_t paused = pause->PausedMs(nowMs) - pausedAtStartMs.load(std::memory_order_relaxed);
      elapsed = elapsed > paused ? elapsed - paused : 0;
    }
    const uint64_t allowed = limitBytesPerSecond * elapsed / 1000 + limitBytesPerSecond / 8;
    const uint64_t got = received.load(std::memory_order_relaxed);
    if (got <= allowed) return 0;
    return static_cast<uint32_t>((got - allowed) * 1000 / limitBytesPerSecond + 1);
  }
};
