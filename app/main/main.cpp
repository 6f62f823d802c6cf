// The patcher's entry: the process-wide objects, the start-up checks, the front
// end, and the patch procedure on a thread of its own. The program ends when
// the front end has seen a close request.
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <malloc.h>
#endif

#include "app/DesktopHook.h"
#include "app/FrontEnd.h"
#include "app/Log.h"
#include "app/PatchStatus.h"
#include "app/Patcher.h"
#include "app/Procedure.h"
#include "app/StartUp.h"
#include "app/TestHooks.h"
#include "app/TerminalFrontEnd.h"
#include "app/Usage.h"
#include "platform/Arguments.h"
#include "platform/Console.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"
#include "platform/System.h"

namespace {

constexpr int kExitFailure = 1;

// Starts the procedure's thread, which sets *outcome as it ends; false when it
// cannot be created.
bool StartProcedure(CPatcher& patcher, PatchStatus& status, PatchOutcome* outcome) {
  try {
    status.procedureThread = std::thread([&patcher, &status, outcome] {
      const std::unique_ptr<IntPatchSteps> steps = MakeRealPatchSteps(patcher, status);
      *outcome = RunPatchProcedure(patcher, status, *steps);
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// The whole run, up to the point where the program would end; its exit status.
int RunPatcher() {
  // The process-wide objects, in their order; building the patch object
  // deletes the patcher copy an earlier self-update left behind.
  PatchStatus& status = Status();
  CPatcher& patcher = Patcher();
  // Before any other thread starts, so that Ctrl+C and SIGTERM reach only it.
  platform::ConsoleEvents events;

  // As the system holds it (UTF-16 on Windows), whole.
  status.commandLine = platform::OwnCommandLine();
  const uint32_t began = platform::TickCount();
  // The desktop window when a display can be opened and the player did not
  // ask for the terminal, else the terminal (on Windows the console of the
  // program that started this one, taken before the terminal looks at it).
  std::unique_ptr<IntDesktopFrontEnd> desktop = MakeDesktopFrontEnd(status, patcher, events);
  if (!desktop) platform::UseParentConsole();
  CTerminalFrontEnd terminal(status, patcher, events);
  IntFrontEnd& frontEnd = desktop ? static_cast<IntFrontEnd&>(*desktop) : terminal;
  auto run = [&] { desktop ? desktop->Run() : terminal.Run(); };
  // On a terminal the run ends with a line saying what it did; after a
  // self-update the new patcher, started as a process of its own, says that.
  auto finish = [&](PatchOutcome outcome) {
    if (!desktop && !(outcome == PatchOutcome::Started && !patcher.RestartProgram().empty())) {
      terminal.Finish(terminal::ClosingLine(outcome, patcher.Summary(),
                                            platform::TickCount() - began, DefaultLogPath()));
    }
    return ExitStatusFor(outcome);
  };
  // Each run's lines begin with the folder it was started in.
  const std::string current = platform::Fs().CurrentFolder();
  if (patcher.installDir.empty()) {
    std::string why = InstallFolderRefusal(current);
    if (why.empty()) why = InstallFolderRefusal("");
    LogLine("run: refused to patch the folder \"" + platform::NativePath(current) + "\": " + why);
    frontEnd.ShowMessage(platform::NarrowToWide(why), platform::NarrowToWide(kInstallFolderAdvice), MessageKind::Ok);
    return finish(PatchOutcome::Failed);
  }
  LogLine("run: installation folder " + platform::NativePath(patcher.installDir));
  const std::string refusal = PartnerPortalMessage(current, status.commandLine);
  if (!refusal.empty()) {
    LogLine("run: refused: " + refusal);
    frontEnd.ShowNotice(platform::NarrowToWide(refusal));
    return finish(PatchOutcome::Failed);
  }

  status.hostWindow = &frontEnd;
  if (!TakeSingleInstanceMutex(status)) {
    LogLine("run: the single-instance lock is taken (another patcher or the game runs): " + platform::LastErrorText());
    RefuseSecondInstance(frontEnd);
    run();
    status.hostWindow = nullptr;
    return finish(PatchOutcome::Failed);
  }
  patcher.window = &frontEnd;
  if (desktop) desktop->ShowPatcherWindow();
  // Written by the procedure thread as it ends; read once it is joined.
  PatchOutcome outcome = PatchOutcome::Failed;
  if (!StartProcedure(patcher, status, &outcome)) {
    frontEnd.CloseMessage(MessageAnswer::Ok);
    frontEnd.ShowMessage(L"Unable to open the patcher window", L"Please re-run this program.", MessageKind::Ok);
    frontEnd.RequestClose();
  }
  run();

  // The procedure posts its close request as its last act.
  if (status.procedureThread.joinable()) status.procedureThread.join();
  patcher.window = nullptr;
  // After a self-update the new patcher takes this process over, or runs as
  // a process of its own; when neither works (a folder mounted noexec), the
  // run has failed after all and says so, as when the restart was refused.
  const bool restarted = patcher.FinishRestart();
  if (!restarted) {
    LogLine("self-update: the new patcher could not be started: " + platform::NativePath(patcher.RestartProgram()) +
            ": " + platform::LastErrorText());
    frontEnd.CloseMessage(MessageAnswer::Ok);
    frontEnd.ShowMessage(kRestartFailedLine1, kRestartFailedLine2, MessageKind::Ok);
  }
  status.hostWindow = nullptr;
  status.singleInstanceMutex.Release();
  return finish(restarted ? outcome : PatchOutcome::Failed);
}

int PatcherMain() {
  // Asked for the usage or the version: answered before anything else is
  // built, so that nothing is fetched, written or created.
  const std::string info = InfoRequestText(platform::OwnArguments());
  if (!info.empty()) {
    platform::UseParentConsole();
    return platform::WriteStdout(info) ? 0 : kExitFailure;
  }
  InstallTestHooks();
  return RunPatcher();
}

}  // namespace

#ifdef _WIN32
// A program of the window subsystem: the arguments are read as the system
// holds them (platform/Arguments.h), not from the entry's parameters.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return PatcherMain(); }
#else
int main() {
#ifdef M_ARENA_MAX
  // The run's threads share two heaps: a heap of each thread's own keeps the
  // blocks that thread freed, which the others cannot take (about a tenth
  // of the peak at 100,000 files).
  mallopt(M_ARENA_MAX, 2);
#endif
  return PatcherMain();
}
#endif
