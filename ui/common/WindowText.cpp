/*
 * Works out bar fills and percentages from a fraction, and builds the rate text by feeding
 * PatchStatus samples into a CTransferEstimate on each tick.
 */
#include "ui/common/WindowText.h"

#include "app/PatchStatus.h"

namespace mainwindow {

// Truncates toward zero, so a 200-pixel fill at 0.999 gives 199 and is never full before f reaches
// 1.
int FillWidth(int fillWidth, float f) { return static_cast<int>(static_cast<float>(fillWidth) * f); }

int Percent(float f) { return static_cast<int>(f * 100.0f); }

std::string TotalBarText(float f, const std::string& transfer) {
  std::string text = std::to_string(Percent(f)) + "%";
  if (!transfer.empty()) text += "  " + transfer;
  return text;
}

bool CTransferTicker::Tick(const PatchStatus& status, uint64_t now) {
  std::string next;
  transferring = status.transferring.load() != 0;
  if (transferring) {
    const bool paused = status.transferPause.Paused();
    if (paused) {
      // The rate after the pause is measured from its end.
      estimate.Reset();
      estimate.Add(status.transferDone.load(), status.transferTotal.load(), now, now);
    } else {
      const uint32_t at = status.transferAtMs.load();
      estimate.Add(status.transferDone.load(), status.transferTotal.load(), now, at);
    }
    // The estimate already has this sample; the text waits until it is a second old, unless the
    // pause state flipped.
    if (!text.empty() && paused == shownPaused && now - textAt < kTransferTextMs) return false;
    next = TransferText(estimate, status.transferLimit.load(), paused);
    textAt = now;
    shownPaused = paused;
  } else {
    // With no transfer, next stays empty, so the text clears once and reports a change only that
    // one time.
    estimate.Reset();
  }
  if (next == text) return false;
  text = next;
  return true;
}

}  // namespace mainwindow
