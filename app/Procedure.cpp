#include "app/Procedure.h"

#include <optional>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "app/DiskCheck.h"
#include "app/FrontEnd.h"
#include "app/Log.h"
#include "app/PatchStatus.h"
#include "app/Patcher.h"
#include "archive/FileFingerprint.h"
#include "meta/PatchInfo.h"
#include "net/LoopbackSettings.h"
#include "ostrend/BuildConfig.h"
#include "platform/DiskSpace.h"
#include "platform/Errors.h"
#include "platform/FileNames.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/System.h"

namespace {

constexpr int kMetadataAttempts = 64;
constexpr uint32_t kRetryWaitMs = 128;

// The wait between attempts (shorter only in a test build that asks for it).
uint32_t RetryWaitMs() { return net::ShortenedWaitMs("retry", kRetryWaitMs); }
constexpr int32_t kMaxPatchWorkers = 10;

constexpr wchar_t kPatchPathStatus[] = L"Downloading files from the patch path";
constexpr wchar_t kComparingStatus1[] = L"Comparing the new version ";
constexpr wchar_t kComparingStatus2[] = L"with current installed version.";
constexpr wchar_t kCompletedStatus[] = L"Patch is completed.";
constexpr wchar_t kTryAgain[] = L"Please try again.";
constexpr wchar_t kPatchFileFailed[] = L"Unable to download patch file";
constexpr wchar_t kFileVersionFailed[] = L"Unable to download the file version";

int WholePercent(float fraction) { return static_cast<int>(fraction * 100.0f); }

// One run of the procedure over the objects it was given.
class CPatchProcedure {
 public:
  CPatchProcedure(CPatcher& patcher, PatchStatus& status, IntPatchSteps& steps)
      : patcher(patcher), status(status), steps(steps) {}

  PatchOutcome Run();

 private:
  bool Cancelled() const { return patcher.cancelRequested.load(); }
  bool Answer() const { return !Cancelled(); }

  // The progress callbacks.
  bool ReportCompareProgress(float x) {
    if (WholePercent(status.overallProgress.load()) != WholePercent(x)) {
      status.overallProgress = x;
      RedrawAll();
    }
    return Answer();
  }
  bool ReportOverallProgress(float x) {
    status.overallProgress = x;
    patcher.RedrawOverallBar();
    return Answer();
  }
  bool ReportFileProgress(float x) {
    status.fileProgress = x;
    patcher.RedrawStatus();
    patcher.RedrawFileBar();
    return Answer();
  }

  void RedrawAll() {
    patcher.RedrawStatus();
    patcher.RedrawFileBar();
    patcher.RedrawOverallBar();
  }
  // Posts the close request; the run ended as how says.
  PatchOutcome Close(PatchOutcome how) {
    if (status.hostWindow) status.hostWindow->RequestClose();
    return how;
  }
  // Closes because of a cancel, or a step that ended early without a message.
  PatchOutcome CloseQuietly() { return Close(Cancelled() ? PatchOutcome::Cancelled : PatchOutcome::Failed); }
  // Closes an open message, shows this one, waits for it and closes.
  PatchOutcome Report(const std::wstring& line1, const std::wstring& line2) {
    if (status.hostWindow) status.hostWindow->CloseMessage(MessageAnswer::Ok);
    return ShowAndClose(line1, line2);
  }
  PatchOutcome ShowAndClose(const std::wstring& line1, const std::wstring& line2) {
    if (status.hostWindow) status.hostWindow->ShowMessage(line1, line2, MessageKind::Ok);
    return Close(PatchOutcome::Failed);
  }
  void ReleaseMutex() { status.singleInstanceMutex.Release(); }

  // Logs a failed attempt of step with the steps' reason.
  void LogAttempt(const char* step, int attempt) {
    LogLine(std::string(step) + ": attempt " + std::to_string(attempt) + " failed: " + steps.FailureReason());
  }

  // Each of these returns how the run ended when it ended there, and nothing
  // when the run goes on.
  std::optional<PatchOutcome> FindPatchServer();
  std::optional<PatchOutcome> FetchPatchInfo();
  PatchOutcome UpdateSelf();
  // The installation does not match its kept release, and the server offers
  // only an older one: nothing is downloaded, the run fails as a refused
  // release does.
  PatchOutcome RefuseOlderRelease() {
    LogLine("patch info: the installation does not match the accepted release, and the server offers an older one");
    return Report(kFileVersionFailed, kFileVersionFailed);
  }
  PatchOutcome PatchAndLaunch();
  // Ends the run when the work list cannot fit on the installation's file
  // system (the message was shown); free space that cannot be told lets it go on.
  std::optional<PatchOutcome> RefuseWhatDoesNotFit(int32_t workers);
  PatchOutcome Launch();

  CPatcher& patcher;
  PatchStatus& status;
  IntPatchSteps& steps;
};

PatchOutcome CPatchProcedure::Run() {
  status.directStart = true;
  steps.OpenOptions();
  patcher.RefreshDirectStart();
  status.fileProgress = 0.0f;
  status.overallProgress = 0.0f;
  status.SetStatusText(kPatchPathStatus);
  patcher.RedrawStatus();

  if (!steps.OpenSession()) {
    Log().Write(FailureRecord("Open Internet Session Fail", steps.LastError()));
    return ShowAndClose(L"Unable to connect to the patch server", kTryAgain);
  }
  if (const auto ended = FindPatchServer()) return *ended;
  if (const auto ended = FetchPatchInfo()) return *ended;
  if (steps.IsSelfUpdateNeeded()) return patcher.onKeptRelease ? RefuseOlderRelease() : UpdateSelf();
  return PatchAndLaunch();
}

std::optional<PatchOutcome> CPatchProcedure::FindPatchServer() {
  const std::string url =
      std::string("http://") + buildconfig::kDownloadHost + "/Ostrend/PatchPath/PatchPath_64.dat";
  for (int attempt = 1;; ++attempt) {
    if (steps.FetchPatchPath(url)) {
      LogLine("patch path: read after " + std::to_string(attempt) + " attempt(s)");
      return std::nullopt;
    }
    if (Cancelled()) return CloseQuietly();
    LogAttempt("patch path", attempt);
    if (attempt == kMetadataAttempts) {
      LogLine("patch path: failed 64 times");
      return Report(L"Unable to download from the file path", kTryAgain);
    }
    steps.Wait(RetryWaitMs());
  }
}

std::optional<PatchOutcome> CPatchProcedure::FetchPatchInfo() {
  for (int attempt = 1;; ++attempt) {
    if (steps.FetchPatchInfo()) {
      LogLine("patch info: verified after " + std::to_string(attempt) + " attempt(s)");
      return std::nullopt;
    }
    if (Cancelled()) return CloseQuietly();
    LogAttempt("patch info", attempt);
    steps.Reconnect();
    if (attempt == kMetadataAttempts) {
      LogLine("patch info: failed 64 times");
      return Report(kFileVersionFailed, kFileVersionFailed);
    }
    // Without a pause the attempts would all be spent within a moment of the
    // server going away.
    steps.Wait(RetryWaitMs());
  }
}

PatchOutcome CPatchProcedure::UpdateSelf() {
  LogLine("self-update: the patcher is out of date");
  status.SetStatusText(std::wstring(L"FILE : ") + L"ostrend.exe");
  patcher.RedrawStatus();
  ReportOverallProgress(1.0f);
  // The transfer's bytes, for the rate the front end shows: the fraction of
  // the listed size.
  const auto listed = patcher.patchInfo.files.find(patcher.selfName);
  const uint64_t selfSize = listed == patcher.patchInfo.files.end() ? 0 : static_cast<uint32_t>(listed->second.size);
  status.transferTotal = selfSize;
  status.transferDone = 0;
  const ProgressCallback fileProgress = [this, selfSize](float x) {
    status.transferAtMs = platform::TickCount();
    status.transferDone = static_cast<uint64_t>(static_cast<double>(x) * static_cast<double>(selfSize));
    return ReportFileProgress(x);
  };
  status.transferring = true;
  for (int attempt = 1;; ++attempt) {
    if (steps.SelfUpdate(fileProgress)) break;
    if (Cancelled()) {
      status.transferring = false;
      return CloseQuietly();
    }
    LogAttempt("self-update", attempt);
    if (attempt == kMetadataAttempts) {
      status.transferring = false;
      LogLine("self-update: failed 64 times");
      return Report(kPatchFileFailed, kTryAgain);
    }
    steps.Wait(RetryWaitMs());
  }
  status.transferring = false;
  if (status.fileProgress.load() != 1.0f) {
    LogLine("self-update: the transfer did not run to its end");
    return CloseQuietly();
  }
  // The transfer ran to its end, but the running patcher may not have been
  // moved aside: restarting the old file would only update again, without end.
  if (steps.IsSelfUpdateNeeded()) {
    LogLine("self-update: the new patcher could not be put in place: " + steps.FailureReason());
    return Report(kPatchFileFailed, kTryAgain);
  }
  ReleaseMutex();
  status.directStart = true;
  steps.StoreDirectStart(1);
  patcher.RefreshDirectStart();
  if (steps.RestartPatcher(status.commandLine)) {
    LogLine("self-update: the new patcher was started");
    return Close(PatchOutcome::Started);
  }
  LogLine("self-update: the new patcher could not be started: " + steps.FailureReason());
  return Report(kRestartFailedLine1, kRestartFailedLine2);
}

PatchOutcome CPatchProcedure::PatchAndLaunch() {
  status.SetStatusText(std::wstring(kComparingStatus1) + kComparingStatus2);
  RedrawAll();
  if (!steps.CompareLocalFiles([this](float x) { return ReportCompareProgress(x); })) {
    if (Cancelled()) return CloseQuietly();
    LogLine("compare: failed: " + steps.FailureReason());
    return Report(L"Unable to compare the versions", kTryAgain);
  }
  steps.BuildWorkList();
  // The listed size of each; a merge fetches only the entries that differ.
  LogLine("compare: " + std::to_string(patcher.workCount) + " file(s) to patch, " +
          std::to_string(patcher.workBytes) + " byte(s) in their listed versions");
  if (patcher.onKeptRelease && !patcher.workList.empty()) return RefuseOlderRelease();
  const int32_t workers = PatchWorkerCount(patcher.workCount, steps.ProcessorCount());

  if (!Cancelled()) {
    bool completed = true;
    if (!patcher.workList.empty()) {
      if (const std::string inTheWay = steps.FileInTheWay(); !inTheWay.empty()) {
        LogLine("patching: " + inTheWay + " is in the way, and the patcher did not write it");
        return Report(InTheWayLine(inTheWay), kInTheWayLine2);
      }
      if (const auto ended = RefuseWhatDoesNotFit(workers)) return *ended;
      if (!steps.DownloadPatchFiles(workers, [this](float x) { return ReportOverallProgress(x); },
                                    [this](float x) { return ReportFileProgress(x); })) {
        LogLine(Cancelled() ? std::string("patching: cancelled") : "patching: failed: " + steps.FailureReason());
        return CloseQuietly();
      }
      patcher.ClearWorkList();
      completed = !Cancelled();
    }
    if (completed) {
      const PatchSummary summary = patcher.Summary();
      LogLine("patching: completed" +
              (summary.Files() > 0 || summary.fetched > 0
                   ? ": " + SummaryCounts(summary) + "; " + std::to_string(summary.fetched) + " byte(s) fetched" +
                         (summary.delta > 0 ? ", " + std::to_string(summary.deltaSaved) + " byte(s) saved by deltas"
                                            : std::string())
                   : std::string()));
      status.SetStatusText(kCompletedStatus);
      status.fileProgress = 1.0f;
      status.overallProgress = 1.0f;
      RedrawAll();
      status.startRequested = true;
      steps.AcceptRelease();
    }
  }
  steps.StoreDirectStart(status.directStart.load());
  if (Cancelled()) {
    LogLine("patching: cancelled");
    return CloseQuietly();
  }
  return Launch();
}

std::optional<PatchOutcome> CPatchProcedure::RefuseWhatDoesNotFit(int32_t workers) {
  const uint64_t needed = DiskSpaceNeeded(patcher.workList, patcher.localFiles, steps.BytesAlreadyWritten(), workers);
  uint64_t free = 0;
  if (needed == 0) return std::nullopt;
  const std::string folder = platform::NativePath(patcher.installDir);
  if (!platform::Disk().FreeBytes(patcher.installDir, &free)) {
    LogLine("disk: the free space of " + folder + " cannot be told (" + platform::LastErrorText() + "); going on");
    return std::nullopt;
  }
  if (needed <= free) return std::nullopt;
  LogLine("disk: " + std::to_string(needed) + " byte(s) needed, " + std::to_string(free) + " free in " + folder);
  return Report(DiskSpaceLine(needed, free), kDiskSpaceLine2);
}

PatchOutcome CPatchProcedure::Launch() {
  ReleaseMutex();
  if (steps.LaunchClient(platform::kClientName, ClientArguments(status.commandLine))) {
    LogLine("launch: the client was started");
    return Close(PatchOutcome::Started);
  }
  const uint32_t error = steps.LastError();
  LogLine("launch: the loader could not be started: " + steps.FailureReason());
  Log().Write(FailureRecord("RunClient", error));
  return ShowAndClose(L"Closing the program", LaunchFailureText(error));
}

}  // namespace

std::string SummaryCounts(const PatchSummary& summary) {
  std::string text;
  const auto add = [&text](int32_t count, const char* what) {
    if (count <= 0) return;
    if (!text.empty()) text += ", ";
    text += std::to_string(count) + " " + what;
  };
  add(summary.downloaded, "downloaded");
  add(summary.rebuilt, "rebuilt");
  add(summary.delta, summary.delta == 1 ? "from a delta" : "from deltas");
  add(summary.repaired, "repaired");
  return text.empty() ? std::string("nothing") : text;
}

PatchOutcome RunPatchProcedure(CPatcher& patcher, PatchStatus& status, IntPatchSteps& steps) {
  return CPatchProcedure(patcher, status, steps).Run();
}

int32_t PatchWorkerCount(int32_t workCount, unsigned processors) {
  int32_t count = workCount;
  if (count > kMaxPatchWorkers) count = kMaxPatchWorkers;
  const auto half = static_cast<int32_t>(processors / 2);
  if (count > half) count = half;
  if (count < 1) count = 1;
  return count;
}

std::string ClientArguments(const std::string& commandLine) {
  // Built whole: however long the command line, the token stays last and intact.
  const std::string token = buildconfig::kLaunchToken;
  std::string line = commandLine;
  // A line that ends inside quotes (a path ending in "\" before its closing
  // quote, say) would take the token into its last argument: its quotes are
  // closed first, a run of backslashes before the closing quote doubled so
  // that it stays what it was.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::vector<std::string> split = platform::SplitCommandLine(line + " " + token);
    if (!split.empty() && split.back() == token) break;
    size_t backslashes = 0;
    while (backslashes < line.size() && line[line.size() - 1 - backslashes] == '\\') ++backslashes;
    line.append(backslashes, '\\');
    line += '"';
  }
  return line + " " + token;
}

std::wstring LaunchFailureText(uint32_t error) {
  // Trying again cannot help here: said as it is.
  if (error == platform::kErrorFilenameExcedRange) {
    return std::wstring(kPathTooLongLine) + L"\n(" + std::to_wstring(error) + L")";
  }
  return L"Please try again after 30 seconds.\n(" + std::to_wstring(error) + L")";
}

void AskToCancel(CPatcher& patcher, PatchStatus& status, IntFrontEnd& frontEnd, CancelAsked from) {
  if (from == CancelAsked::FromButton) frontEnd.CloseMessage(MessageAnswer::Ok);
  patcher.PauseAllWorkers();
  const bool confirmed =
      frontEnd.ShowMessage(kCancelQuestion1, kCancelQuestion2, MessageKind::OkCancel) == MessageAnswer::Ok;
  if (confirmed && (from == CancelAsked::FromButton || status.singleInstanceMutex.Held())) {
    CancelPatching(patcher, status);
    return;
  }
  // The player's pause keeps holding them.
  if (!status.transferPause.Paused() || patcher.cancelRequested.load()) patcher.ResumeAllWorkers();
}

void SetPaused(CPatcher& patcher, PatchStatus& status, bool paused) {
  if (paused) {
    status.transferPause.Pause(platform::TickCount());
    patcher.PauseAllWorkers();
  } else {
    status.transferPause.Resume(platform::TickCount());
    patcher.ResumeAllWorkers();
  }
}

void CancelPatching(CPatcher& patcher, PatchStatus& status) {
  // The flags first: an owner that sees its workers end must already see
  // the cancel, or it would take the stop for the end of the work.
  patcher.cancelRequested = true;
  status.abortTransfers = true;
  patcher.StopAllWorkers();
  patcher.ResumeAllWorkers();
}

std::wstring InTheWayLine(const std::string& name) {
  return platform::NarrowToWide(name) + L" is in the way: the patcher did not write it.";
}

int ExitStatusFor(PatchOutcome outcome) {
  switch (outcome) {
    case PatchOutcome::Started:
      return 0;
    case PatchOutcome::Cancelled:
      return 130;
    default:
      return 1;
  }
}
