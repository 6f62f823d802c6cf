#include "app/TransferRate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

constexpr double kKiB = 1024.0;
constexpr double kMiB = kKiB * 1024.0;
constexpr double kGiB = kMiB * 1024.0;

// One decimal below ten units, none above: "1.2 MB", "12 MB".
std::string Amount(double value, const char* unit) {
  return FormatDecimal(value, value < 9.95 ? 1 : 0) + " " + unit;
}

}  // namespace

std::string FormatDecimal(double value, int decimals) {
  decimals = std::clamp(decimals, 0, 6);
  if (!std::isfinite(value)) value = 0.0;
  uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  const bool negative = value < 0.0;
  // The scaled value is rounded to the nearest, ties to even (so 1.05, held
  // as 1.0500000000000000444, may give "1.0" where printf gives "1.1"; a
  // last digit is all that can differ). Whole numbers only from here: the C
  // library's conversions of a fraction follow the process's locale, which
  // the window's toolkit sets from the environment.
  const double scaled = std::min(std::fabs(value) * static_cast<double>(scale), 1e18);
  const auto units = static_cast<uint64_t>(std::llrint(scaled));
  std::string text = std::to_string(units / scale);
  if (decimals > 0) {
    std::string fraction = std::to_string(units % scale);
    text += "." + std::string(static_cast<size_t>(decimals) - fraction.size(), '0') + fraction;
  }
  return negative && units != 0 ? "-" + text : text;
}

void CTransferEstimate::Add(uint64_t doneBytes, uint64_t totalBytes, uint64_t nowMs, uint64_t doneAtMs) {
  if (!samples.empty() && (doneBytes < samples.back().done || nowMs < latestMs)) samples.clear();
  total = totalBytes;
  latestMs = nowMs;
  // Only arrivals make samples: nothing at all yet, or nothing new, says
  // nothing of when bytes came.
  if (doneBytes == 0 || (!samples.empty() && doneBytes == samples.back().done)) return;
  samples.push_back(Sample{doneBytes, std::min(doneAtMs, nowMs)});
  // Keep one sample at or before the window's start, so that the window stays
  // covered while arrivals come rarely.
  while (samples.size() > 2 && samples.back().ms - samples[1].ms >= kWindowMs) samples.pop_front();
}

void CTransferEstimate::Reset() {
  samples.clear();
  total = 0;
  latestMs = 0;
}

bool CTransferEstimate::Rate(double* bytesPerSecond) const {
  if (samples.size() < 2) return false;
  const Sample& first = samples.front();
  const Sample& last = samples.back();
  if (latestMs - last.ms >= kWindowMs) return false;
  uint64_t span = last.ms - first.ms;
  if (span < kMinSpanMs || last.done <= first.done) return false;
  // A link that has gone quiet for longer than a burst's gap slows the rate.
  if (latestMs - last.ms > kBurstGapMs) span += latestMs - last.ms - kBurstGapMs;
  *bytesPerSecond = static_cast<double>(last.done - first.done) * 1000.0 / static_cast<double>(span);
  return true;
}

bool CTransferEstimate::SecondsLeft(double* seconds) const {
  double rate = 0.0;
  if (!Rate(&rate)) return false;
  const uint64_t done = samples.back().done;
  const uint64_t left = total > done ? total - done : 0;
  *seconds = static_cast<double>(left) / rate;
  return true;
}

std::string FormatRate(double bytesPerSecond) {
  if (!(bytesPerSecond >= 0.0)) bytesPerSecond = 0.0;
  if (bytesPerSecond < kMiB) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.0f KB/s", std::ceil(bytesPerSecond / kKiB));
    return text;
  }
  if (bytesPerSecond < kGiB) return Amount(bytesPerSecond / kMiB, "MB/s");
  return Amount(bytesPerSecond / kGiB, "GB/s");
}

std::string FormatTimeLeft(double seconds) {
  // Rounded up: "0 s left" only when nothing is left.
  const double capped = std::isfinite(seconds) && seconds > 0.0 ? std::min(seconds, 359999.0) : 0.0;
  const auto whole = static_cast<uint64_t>(std::ceil(capped));
  char text[48];
  if (whole < 60) {
    std::snprintf(text, sizeof(text), "%u s left", static_cast<unsigned>(whole));
  } else if (whole < 3600) {
    std::snprintf(text, sizeof(text), "%u min %02u s left", static_cast<unsigned>(whole / 60),
                  static_cast<unsigned>(whole % 60));
  } else {
    std::snprintf(text, sizeof(text), "%u h %02u min left", static_cast<unsigned>(whole / 3600),
                  static_cast<unsigned>(whole % 3600 / 60));
  }
  return text;
}

std::string FormatDiskAmount(uint64_t bytes, bool roundUp) {
  const auto round = [roundUp](double v) { return roundUp ? std::ceil(v) : std::floor(v); };
  const double value = static_cast<double>(bytes);
  char text[32];
  if (value < kGiB) {
    std::snprintf(text, sizeof(text), "%.0f MB", round(value / kMiB));
  } else if (value < 10.0 * kGiB) {
    return FormatDecimal(round(value / kGiB * 10.0) / 10.0, 1) + " GB";
  } else {
    std::snprintf(text, sizeof(text), "%.0f GB", round(value / kGiB));
  }
  return text;
}

std::string LimitText(uint64_t limit) {
  return limit ? "limited to " + FormatRate(static_cast<double>(limit)) : std::string();
}

std::vector<std::string> TransferPieces(const CTransferEstimate& estimate, uint64_t limit, bool paused) {
  std::vector<std::string> pieces;
  double rate = 0.0, seconds = 0.0;
  if (paused) {
    pieces.push_back("paused");
  } else if (estimate.Rate(&rate) && estimate.SecondsLeft(&seconds)) {
    pieces.push_back(FormatRate(rate));
    if (limit) pieces.push_back(LimitText(limit));
    pieces.push_back(FormatTimeLeft(seconds));
  } else if (limit) {
    pieces.push_back(LimitText(limit));
  }
  if (estimate.Total() > 0) pieces.push_back(FormatAmountOf(estimate.Done(), estimate.Total()));
  return pieces;
}

std::string TransferText(const CTransferEstimate& estimate, uint64_t limit, bool paused) {
  std::string text;
  for (const std::string& piece : TransferPieces(estimate, limit, paused)) text += (text.empty() ? "" : ", ") + piece;
  return text;
}

std::string FormatAmountOf(uint64_t doneBytes, uint64_t totalBytes) {
  doneBytes = std::min(doneBytes, totalBytes);
  const bool giga = totalBytes >= (1ull << 30);
  const double unit = giga ? kGiB : kMiB;
  const double whole = static_cast<double>(totalBytes) / unit;
  const double part = static_cast<double>(doneBytes) / unit;
  // One decimal below ten units; the total rounded up, the part down.
  const int decimals = whole < 9.95 ? 1 : 0;
  const double step = decimals ? 10.0 : 1.0;
  return FormatDecimal(std::floor(part * step) / step, decimals) + " of " +
         FormatDecimal(std::ceil(whole * step) / step, decimals) + (giga ? " GB" : " MB");
}
