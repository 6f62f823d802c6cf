// What the patcher window's texts and bars show, the same in both toolkits:
// the fill and percentage of a bar for a fraction, the lower bar's text, and
// the transfer's rate and time left sampled from PatchStatus a few times a
// second (CTransferTicker). Pure apart from what it reads of PatchStatus.
#pragma once
#include <cstdint>
#include <string>

#include "app/TransferRate.h"

struct PatchStatus;

namespace mainwindow {
// Pixels of a bar's fill shown for fraction f of a fill fillWidth wide, and the
// percentage drawn on the bar (both single precision, truncated toward zero).
int FillWidth(int fillWidth, float f);
int Percent(float f);
// The lower bar's text: the percentage, then the rate and the time left when
// there are any.
std::string TotalBarText(float f, const std::string& transfer);

// How often the transfer's bytes are sampled, and how often the text changes.
inline constexpr uint32_t kTransferTickMs = 250;
inline constexpr uint64_t kTransferTextMs = 1000;

// The text beside the lower bar's percentage while a transfer runs: its rate
// and time left (or "paused"), renewed at most once a second unless the
// pause changes. Window thread.
class CTransferTicker {
 public:
  // Samples status at nowMs (the tick counter); true when Text() changed.
  bool Tick(const PatchStatus& status, uint64_t nowMs);
  // Empty while nothing is transferred.
  const std::string& Text() const { return text; }
  // Whether the pause button is to be shown (a transfer runs).
  bool Transferring() const { return transferring; }

 private:
  CTransferEstimate estimate;
  std::string text;
  uint64_t textAt = 0;
  bool shownPaused = false;  // what the text last showed
  bool transferring = false;
};

}  // namespace mainwindow
