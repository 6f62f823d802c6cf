/*
 * Flips the direct-start flag or the transfer pause, and returns the new state for the button to
 * show.
 */
#include "ui/common/WindowActions.h"

#include "app/PatchStatus.h"
#include "app/Procedure.h"

namespace mainwindow {

bool ToggleDirectStart(PatchStatus& status) {
  const bool now = !status.directStart.load();
  status.directStart = now;
  return now;
}

bool TogglePause(CPatcher& patcher, PatchStatus& status) {
  const bool pause = !status.transferPause.Paused();
  SetPaused(patcher, status, pause);
  return pause;
}

}  // namespace mainwindow
