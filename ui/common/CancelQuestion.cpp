/*
 * Asks the cancel question from the patcher window's buttons or from Escape, stopping the workers
 * when it is confirmed.
 */
#include "ui/common/CancelQuestion.h"

#include "app/FrontEnd.h"
#include "app/PatchStatus.h"
#include "app/Patcher.h"
#include "app/Procedure.h"
#include "platform/NamedMutex.h"

namespace cancelquestion {

void FromButton(CPatcher& patcher, PatchStatus& status, IntFrontEnd& frontEnd) {
  AskToCancel(patcher, status, frontEnd);
}

void FromEscape(CPatcher& patcher, PatchStatus& status, IntFrontEnd& frontEnd) {
  patcher.PauseAllWorkers();
  // Cancels only on OK, answer 1, and only while the single-instance mutex is still held.
  if (frontEnd.ShowMessage(kCancelQuestion1, kCancelQuestion2, MessageOkCancel) == 1 &&
      status.singleInstanceMutex.Held()) {
    patcher.cancelRequested = 1;
    status.abortTransfers = 1;
    patcher.StopAllWorkers();
  }
  // Resumes unless the player has paused, but always after a cancel so that the stopped workers
  // can finish.
  if (!status.transferPause.Paused() || patcher.cancelRequested.load() != 0) patcher.ResumeAllWorkers();
}

}  // namespace cancelquestion
