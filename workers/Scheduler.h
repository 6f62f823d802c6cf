// DownloadPatchFiles: patches a whole work list with several patch-file workers,
// each on a session of its own, and ends with one verdict.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/FileFingerprint.h"
#include "net/HttpSession.h"
#include "net/TransferMeter.h"
#include "net/TransferPause.h"
#include "workers/PatchFileThread.h"

#include <functional>
#include <memory>

class CPatchFileThread;
class CWorkerRegistry;
class IntPatchTarget;

// Makes one patch-file worker, not yet started; a null result counts as a
// worker that could not be made. Tests put in workers whose thread does not
// start or whose waits between attempts are short.
using PatchWorkerFactory = std::function<std::unique_ptr<CPatchFileThread>()>;

// What the scheduler shows while it runs; the front end's side implements it.
// Called on the scheduler's thread.
class IntSchedulerView {
 public:
  virtual ~IntSchedulerView() = default;
  // The files under way changed: line is the new status line.
  virtual void ShowStatusLine(const std::wstring& line) = 0;
  // A worker gave up: shows the two-line failure message and waits for it.
  virtual void ShowFailure(const std::wstring& line1, const std::wstring& line2) = 0;
  // How many of the bytes the run fetches have arrived (doneBytes, never going
  // back within a run; the last of them at atMs, platform::TickCount()) of
  // how many it will fetch (totalBytes, which shrinks as merges find entries
  // they keep). For the rate, the time left and the amount shown.
  virtual void ShowTransfer(uint64_t /*doneBytes*/, uint64_t /*totalBytes*/, uint32_t /*atMs*/) {}
};

// One run's inputs; all of them outlive the run.
struct PatchRun {
  IntPatchTarget& target;      // what the workers patch through
  IntSchedulerView& view;
  CWorkerRegistry& registry;   // the workers are registered here while they run
  const FingerprintMap& workList;
  const std::string& patchHost;
  const std::atomic<bool>& cancelRequested;
  // Ends every worker's transfers once set (a confirmed cancel); may be null.
  const std::atomic<bool>* abortTransfers;
  // Null makes the ordinary workers.
  PatchWorkerFactory makeWorker = nullptr;
  // Counts what every worker's session receives; may be null (then the bytes
  // of finished files and the fractions of those under way are shown).
  CTransferMeter* meter = nullptr;
  // The run's pause, given to every worker's session; may be null.
  const CTransferPause* pause = nullptr;
};

// Hands the work-list files out one by one, in byte order of their names, to the
// first idle worker (workers batch what they finish: workers/PatchFileThread.h); shows the files under way on the status line; reports the
// fraction of expected bytes finished through overall (when it changes) and
// gives file to the first worker's transfers. A worker that gives up on a file
// ends the run: once every worker has ended, the failure message naming that
// file is shown and the result is false. True when every worker ended without
// giving up, every job was handed out and finished, and the run was not
// cancelled; so also false when no worker could be started. Runs on the patch
// procedure's thread; workerCount 0 patches nothing. When false without a
// cancel, *why (optional) says why, in words for the log: the file given up
// on and why its last attempt failed, or the work left undone.
bool DownloadPatchFiles(const PatchRun& run, int32_t workerCount, const ProgressCallback& overall,
                        const ProgressCallback& file, std::string* why = nullptr);

// The failure message for a file that another program holds (the running
// game): the name and why, then what to do.
std::wstring HeldFileLine(const std::string& heldName);
inline constexpr wchar_t kHeldFileLine2[] = L"Please close the game and try again.";
// "FILE : " followed by each non-empty name and "/".
std::wstring PatchStatusLine(const std::vector<std::string>& currentNames);
// The first line of the failure message: the name, a space and "Unable to
// download patch file", cut to the 255 characters the message holds.
std::wstring PatchFailureLine(const std::string& failedName);
inline constexpr wchar_t kPatchFailureLine2[] = L"Please try again.";
