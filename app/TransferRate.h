// The transfer rate and the time left of a run, from the bytes done so far
// sampled now and then, and the texts the front ends show them in. Pure: the
// caller supplies the clock.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class CTransferEstimate {
 public:
  // How far back the rate is averaged, and how much of that window must be
  // covered by arrivals before there is an estimate at all.
  static constexpr uint32_t kWindowMs = 5000;
  static constexpr uint32_t kMinSpanMs = 900;
  // A server that limits its rate may send a second's worth at once: a pause
  // this long after the last arrival does not lower the rate.
  static constexpr uint32_t kBurstGapMs = 1200;

  // One sample at nowMs (any monotonic millisecond clock): doneBytes of
  // totalBytes, the last of them arrived at doneAtMs (the same clock; nowMs
  // when not known). A smaller doneBytes starts a new run; the total may
  // change (it shrinks as merges find what they keep).
  void Add(uint64_t doneBytes, uint64_t totalBytes, uint64_t nowMs, uint64_t doneAtMs);
  void Add(uint64_t doneBytes, uint64_t totalBytes, uint64_t nowMs) { Add(doneBytes, totalBytes, nowMs, nowMs); }
  void Reset();

  // Bytes per second between the first and the last arrival seen in the last
  // few seconds (the bytes of the first not counted), so that bytes arriving
  // in bursts give the rate between them; false until the arrivals span
  // kMinSpanMs, and when nothing arrived for a whole window.
  bool Rate(double* bytesPerSecond) const;
  // The last sample's figures.
  uint64_t Done() const { return samples.empty() ? 0 : samples.back().done; }
  uint64_t Total() const { return total; }
  // Seconds until the whole run is done at that rate; false without a rate.
  bool SecondsLeft(double* seconds) const;

 private:
  struct Sample {
    uint64_t done;
    uint64_t ms;
  };
  std::deque<Sample> samples;  // ms: when done was reached
  uint64_t total = 0;
  uint64_t latestMs = 0;  // the last sample's nowMs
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
// The pieces of the text both front ends show beside the overall bar, in
// their order: the rate, the time left and the amount ("1.2 MB/s", "3 min 05 s
// left", "120 of 900 MB"); only the amount while there is no rate yet, none
// without a total. With a limit (bytes a second) the rate says so: "1.9 MB/s",
// "limited to 2.0 MB/s", .... While paused, "paused" stands for the rate and
// the time left.
std::vector<std::string> TransferPieces(const CTransferEstimate& estimate, uint64_t limit = 0, bool paused = false);
// The pieces as one text, separated by ", ".
std::string TransferText(const CTransferEstimate& estimate, uint64_t limit = 0, bool paused = false);
// "limited to 2.0 MB/s"; empty without a limit.
std::string LimitText(uint64_t limit);
// How much of how much: "120 of 900 MB", "12.5 of 900 MB", "1.2 of 3.4 GB"
// (binary units, both in the larger amount's unit; done rounded down).
std::string FormatAmountOf(uint64_t doneBytes, uint64_t totalBytes);
