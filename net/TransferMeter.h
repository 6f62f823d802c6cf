// CTransferMeter: what the sessions of one run move, counted as it arrives, for
// the rate and the amount a front end shows. Shared by the run's sessions
// (each on its own thread): atomics only.
#pragma once
#include <atomic>
#include <cstdint>

struct CTransferMeter {
  // Body bytes received by every session given this meter, as curl hands
  // them over (a few KiB at a time).
  std::atomic<uint64_t> received{0};
  // platform::TickCount() when the last of them arrived.
  std::atomic<uint32_t> lastArrivalMs{0};
  // Bytes of the planned downloads that turn out to need no fetch: entries a
  // merge takes from the local copy, the part of a file already on disk.
  std::atomic<uint64_t> notFetched{0};

  void Reset() {
    received = 0;
    lastArrivalMs = 0;
    notFetched = 0;
  }
};
