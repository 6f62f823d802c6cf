// The patch procedure: the routine of the one thread that finds the patch
// server, verifies the patch info, then either updates the patcher and restarts
// it, or fingerprints the installation, patches what differs and starts the
// client. Every path ends with a close request to the front end.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "net/HttpSession.h"

class CPatcher;
class IntFrontEnd;
struct PatchStatus;

// How a run ended, for the program's exit status.
enum class PatchOutcome : uint8_t {
  Running,    // not ended yet
  Started,    // the client or the restarted patcher was started
  Cancelled,  // the user cancelled
  Failed,     // a failure (a message was shown, or a transfer broke off)
};

// What a patch run did with the files of its work list: downloaded whole,
// archives rebuilt by a merge, and files repaired (either way) that the
// installation held in this very release already (damaged or deleted since),
// counted apart from the other two; fetched is every body byte that arrived
// for them, failed attempts included.
// Files made from a delta count apart too, with the bytes their deltas saved
// (each file's size less what was fetched for it).
struct PatchSummary {
  int32_t downloaded = 0;
  int32_t rebuilt = 0;
  int32_t repaired = 0;
  uint64_t fetched = 0;
  int32_t delta = 0;
  uint64_t deltaSaved = 0;
  int32_t Files() const { return downloaded + rebuilt + repaired + delta; }
};
// "2 downloaded, 1 rebuilt, 1 from a delta, 1 repaired" (the counts that are not 0; "nothing" when all are).
std::string SummaryCounts(const PatchSummary& summary);

// What the procedure asks of the rest of the system. MakeRealPatchSteps gives
// the real operations on the objects it is given; tests put in fakes.
class IntPatchSteps {
 public:
  virtual ~IntPatchSteps() = default;
  virtual void OpenOptions() = 0;
  virtual void StoreDirectStart(uint32_t value) = 0;  // "IsDirectStart", not flushed
  virtual bool OpenSession() = 0;
  virtual bool FetchPatchPath(const std::string& url) = 0;
  // The patch info, with the release manifest when the server has one.
  virtual bool FetchPatchInfo() = 0;
  virtual bool Reconnect() = 0;
  virtual bool IsSelfUpdateNeeded() = 0;
  virtual bool SelfUpdate(const ProgressCallback& progress) = 0;
  virtual bool RestartPatcher(const std::string& commandLine) = 0;
  virtual bool CompareLocalFiles(const ProgressCallback& progress) = 0;
  virtual void BuildWorkList() = 0;
  virtual bool DownloadPatchFiles(int32_t workerCount, const ProgressCallback& overall,
                                  const ProgressCallback& file) = 0;
  // True when the loader was started; otherwise LastError() says why.
  virtual bool LaunchClient(const std::string& clientPath, const std::string& arguments) = 0;
  virtual uint32_t LastError() = 0;
  virtual unsigned ProcessorCount() = 0;
  // Waits between attempts; may end early once the run is cancelled.
  virtual void Wait(uint32_t milliseconds) = 0;
  // The patch run completed: the manifest's serial becomes the installation's
  // accepted one (nothing without a manifest).
  virtual void AcceptRelease() {}
  // Relative name of a file the patcher did not write that lies where it must
  // put the partial of a work-list file downloaded whole. Empty when none does.
  virtual std::string FileInTheWay() { return {}; }
  // Bytes already on disk towards each work-list file (app/DiskCheck.h).
  virtual std::map<std::string, uint64_t> BytesAlreadyWritten() { return {}; }
  // Why the last step that failed did, in words for the log (the request and
  // the server's answer, the file and the system's error, the check that
  // refused); "" when it cannot say. A self-update that ran to its end but
  // could not put the new patcher in place says why here too.
  virtual std::string FailureReason() { return {}; }
};
// The real steps on patcher and status, which must outlive them.
std::unique_ptr<IntPatchSteps> MakeRealPatchSteps(CPatcher& patcher, PatchStatus& status);

// One run on the given objects (the program's: Patcher(), Status() and
// RealPatchSteps(), on the procedure thread); how it ended.
PatchOutcome RunPatchProcedure(CPatcher& patcher, PatchStatus& status, IntPatchSteps& steps);

// Patch-file workers for a work list: workCount, at most 10, at most half the
// processors, at least 1.
int32_t PatchWorkerCount(int32_t workCount, unsigned processors);
// The client's arguments: the command line, one space, the launch token, which
// splits back as the last argument of its own (a line that ends inside quotes
// has them closed first).
std::string ClientArguments(const std::string& commandLine);
// The second line of the launch failure message for system error code error.
std::wstring LaunchFailureText(uint32_t error);
// What it says when the game's folder has too long a path for the system to
// start the loader from (kErrorFilenameExcedRange).
inline constexpr wchar_t kPathTooLongLine[] =
    L"The game's folder path is too long to start the game. Move the game to a folder with a shorter path.";

// Where the cancel question was asked from. The close and cancel buttons and
// Ctrl+C on a terminal dismiss an open message first, and a confirmed question
// always cancels. Escape in the window leaves an open message standing, and
// once the procedure has let go of the single-instance mutex (the client is
// being started) a confirmed question cancels nothing.
enum class CancelAsked { FromButton, FromEscape };
// The cancel question: pauses the workers and asks; a confirmed question
// cancels (CancelPatching), the one way every front end cancels a run. The
// workers are resumed either way, unless the player's pause holds them. Runs
// on the front end's thread.
void AskToCancel(CPatcher& patcher, PatchStatus& status, IntFrontEnd& frontEnd,
                 CancelAsked from = CancelAsked::FromButton);
// A confirmed cancel: stops the workers and sets cancelRequested and
// abortTransfers; the procedure ends at its next check, without a message.
void CancelPatching(CPatcher& patcher, PatchStatus& status);

// The player's pause (the window's pause button, p on a terminal): while it
// lasts no session of the run sends a request or takes in a byte, and the
// workers park before their next unit of work; SetPaused(false) resumes them
// where they were. Its time counts towards no bound, and a cancel still ends
// the run. Runs on the front end's thread.
void SetPaused(CPatcher& patcher, PatchStatus& status, bool paused);

// The texts of the cancel question.
inline constexpr wchar_t kCancelQuestion1[] = L"Do you want to cancel ";
inline constexpr wchar_t kCancelQuestion2[] = L"downloading patches and running Ostrend?";

// The message for a file the patcher did not write that is in its way
// (relative to the installation folder).
std::wstring InTheWayLine(const std::string& name);
inline constexpr wchar_t kInTheWayLine2[] = L"Please move or delete it, then try again.";
// The message when the updated patcher cannot be started.
inline constexpr wchar_t kRestartFailedLine1[] = L"Unable to download patch file";
inline constexpr wchar_t kRestartFailedLine2[] = L"Please try again.";

// The program's exit status after a run that ended this way: 0 when the client
// or the restarted patcher was started, 130 after a cancel, 1 otherwise.
int ExitStatusFor(PatchOutcome outcome);
