// The transfer rate and the time left of a run, from the bytes done so far
// sampled now and then, and the texts the front ends show them in. Pure: the
// caller supplies the clock.
#pragma once
#include <cstdint>
#include <deque>
#include <string>

class CTransferEstimate {
 public:
  // How far back the rate is averaged, and how much of that window must be
  // covered before there is an estimate at all.
  static constexpr uint32_t kWindowMs = 5000;
  static constexpr uint32_t kMinSpanMs = 2000;

  // One sample: doneBytes of totalBytes at nowMs (any monotonic millisecond
  // clock). A smaller doneBytes or another total starts a new run.
  void Add(uint64_t doneBytes, uint64_t totalBytes, uint64_t nowMs);
  void Reset();

  // Bytes per second averaged over the last few seconds; false until samples
  // span kMinSpanMs, and while nothing moved in the window.
  bool Rate(double* bytesPerSecond) const;
  // Seconds until the whole run is done at that rate; false without a rate.
  bool SecondsLeft(double* seconds) const;

 private:
  struct Sample {
    uint64_t done;
    uint64_t ms;
  };
  std::deque<Sample> samples;
  uint64_t total = 0;
};

// value with decimals digits after a point ("1.4", "12"), rounded to the
// nearest: the same text whatever the process's locale, so that both front
// ends write numbers alike.
std::string FormatDecimal(double value, int decimals);
// "850 KB/s", "1.2 MB/s", "12 MB/s" (binary units).
std::string FormatRate(double bytesPerSecond);
// "45 s left", "3 min 05 s left", "2 h 07 min left".
std::string FormatTimeLeft(double seconds);
// An amount of disk space: "850 MB", "2.4 GB", "12 GB" (binary units), rounded
// up (an amount needed never looks smaller than it is) or down (free space
// never looks larger).
std::string FormatDiskAmount(uint64_t bytes, bool roundUp);
// The rate and the time left as one text ("1.2 MB/s, 3 min 05 s left"), or
// empty when estimate has no rate yet.
std::string TransferText(const CTransferEstimate& estimate);
