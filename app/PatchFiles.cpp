/*
 * Adapts the scheduler to the patcher. A status view passes the scheduler's status line, byte
 * counts and failure messages into the shared PatchStatus. DownloadPatchFiles sets up a rate
 * meter, gathers the patcher's fields into a PatchRun and marks the status as transferring for as
 * long as the run lasts.
 */
#include "app/PatchFiles.h"

#include <atomic>
#include <string>

#include "app/FrontEnd.h"
#include "app/PatchStatus.h"
#include "app/PatchOptions.h"
#include "app/Patcher.h"
#include "net/TransferMeter.h"
#include "workers/Scheduler.h"

namespace {

class CStatusView : public IntSchedulerView {
 public:
  CStatusView(CPatcher& patcher, PatchStatus& status) : patcher(patcher), status(status) {}

  void ShowStatusLine(const std::wstring& line) override {
    status.SetStatusText(line);
    patcher.RedrawStatus();
  }
  void ShowTransfer(uint64_t doneBytes, uint64_t totalBytes, uint32_t atMs) override {
    status.transferTotal = totalBytes;
    status.transferAtMs = atMs;
    status.transferDone = doneBytes;
  }
  void ShowFailure(const std::wstring& line1, const std::wstring& line2) override {
    // Without a host window the failure message is dropped.
    if (status.hostWindow) status.hostWindow->ShowMessage(line1, line2, MessageKind::Ok);
  }

 private:
  CPatcher& patcher;
  PatchStatus& status;
};

}  // namespace

bool DownloadPatchFiles(CPatcher& patcher, PatchStatus& status, int32_t workerCount,
                        const ProgressCallback& overall, const ProgressCallback& file,
                        const PatchWorkerFactory& makeWorker, std::string* why) {
  CStatusView view(patcher, status);
  CTransferMeter meter;
  // The limit comes from the environment (0: none) and is copied to the status for the rate text.
  meter.limitBytesPerSecond = RateLimitRequested();
  meter.pause = &status.transferPause;
  status.transferLimit = meter.limitBytesPerSecond;
  const PatchRun run{patcher,           view,
                     patcher.workers,   patcher.workList,
                     patcher.patchHost, patcher.cancelRequested,
                     &status.abortTransfers, makeWorker, &meter, &status.transferPause};
  // Zeroed before transferring is set, so a front end that sees a transfer under way never reads
  // counts left by an earlier one.
  status.transferDone = 0;
  status.transferTotal = 0;
  status.transferring = true;
  const bool done = DownloadPatchFiles(run, workerCount, overall, file, why);
  // Cleared whether the run succeeded or not.
  status.transferring = false;
  return done;
}
