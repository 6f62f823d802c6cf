// A test program: the Windows window of this build, shown with a PatchStatus
// of its own and driven line by line from standard input, so that a test on
// the other side of Wine can put it into a state, read the screen back and ask
// what the window did. Every command is carried out from a thread other than
// the window's, through the front end's own requests, as the procedure would;
// each answer is one line.
//
//   state FILE OVERALL TEXT   fractions and status text; "ok" once redrawn
//   flags                     "cancel=C abort=A" (0 or 1 each)
//   reset                     both flags back to 0
//   hold, release             take or let go of the single-instance mutex
//   place                     "X Y": the host window's (the picture's) corner
//   iconic                    "1" while the host window is minimised, else "0"
//   message KIND LINE1|LINE2  shows a message and answers "answer N"
//   banner                    once the banner's probe has answered: "shown
//                             X Y W H" when its control window is in the
//                             patcher window (its place there), else "not shown: REASON" as logged;
//                             "none" when neither within 20 s
//   quit                      the close request; the program ends
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "app/FrontEnd.h"
#include "app/Log.h"
#include "app/PatchStatus.h"
#include "app/Patcher.h"
#include "platform/System.h"
#include "ui/win32/FrontEnd.h"

namespace {

void Answer(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The log's size when the driver began: what the window logs comes after it.
std::streamoff LogSize() {
  std::ifstream log(DefaultLogPath(), std::ios::binary | std::ios::ate);
  return log ? static_cast<std::streamoff>(log.tellg()) : 0;
}

// What became of the banner: its outer window among the patcher window's
// children, or the reason the window logged since logStart.
std::string BannerOutcome(std::streamoff logStart) {
  constexpr char kNotShown[] = "banner: not shown: ";
  for (int waited = 0; waited < 20000; waited += 100) {
    const HWND patcherWindow = ::FindWindowW(L"OstrendPatcherWindow", nullptr);
    if (const HWND shown = patcherWindow ? ::FindWindowExW(patcherWindow, nullptr, L"OstrendBannerWrapper", nullptr)
                                         : nullptr;
        shown && ::IsWindowVisible(shown)) {  // shown once placed
      RECT outer{}, inner{};
      ::GetWindowRect(patcherWindow, &outer);
      ::GetWindowRect(shown, &inner);
      return "shown " + std::to_string(inner.left - outer.left) + " " + std::to_string(inner.top - outer.top) + " " +
             std::to_string(inner.right - inner.left) + " " + std::to_string(inner.bottom - inner.top);
    }
    std::ifstream log(DefaultLogPath(), std::ios::binary);
    log.seekg(logStart);
    for (std::string line; std::getline(log, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t at = line.find(kNotShown);
      if (at != std::string::npos) return "not shown: " + line.substr(at + sizeof(kNotShown) - 1);
    }
    ::Sleep(100);
  }
  return "none";
}

void Serve(win32ui::CFrontEnd& frontEnd, PatchStatus& status, CPatcher& patcher, std::streamoff logStart) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "state") {
      float file = 0, overall = 0;
      words >> file >> overall;
      std::string text;
      std::getline(words >> std::ws, text);
      status.fileProgress = file;
      status.overallProgress = overall;
      status.SetStatusText(platform::NarrowToWide(text));
      frontEnd.RedrawStatus();
      frontEnd.RedrawFileBar();
      frontEnd.RedrawOverallBar();
      ::Sleep(400);
      Answer("ok");
    } else if (command == "flags") {
      Answer("cancel=" + std::to_string(patcher.cancelRequested.load()) +
             " abort=" + std::to_string(status.abortTransfers.load()));
    } else if (command == "reset") {
      patcher.cancelRequested = 0;
      status.abortTransfers = 0;
      Answer("ok");
    } else if (command == "hold") {
      bool exists = false;
      Answer(status.singleInstanceMutex.Create("OstrendWindowDriver" + std::to_string(::GetCurrentProcessId()), &exists)
                 ? "ok"
                 : "failed");
    } else if (command == "release") {
      status.singleInstanceMutex.Release();
      Answer("ok");
    } else if (command == "place") {
      RECT place{};
      ::GetWindowRect(frontEnd.HostWindow(), &place);
      Answer(std::to_string(place.left) + " " + std::to_string(place.top));
    } else if (command == "iconic") {
      Answer(::IsIconic(frontEnd.HostWindow()) ? "1" : "0");
    } else if (command == "message") {
      // The kind as a number: 3 asks a question, anything else shows a message.
      int kindCode = 2;
      words >> kindCode;
      const MessageKind kind = kindCode == 3 ? MessageKind::OkCancel : MessageKind::Ok;
      std::string text;
      std::getline(words >> std::ws, text);
      const size_t bar = text.find('|');
      const std::wstring line1 = platform::NarrowToWide(text.substr(0, bar));
      const std::wstring line2 = bar == std::string::npos ? std::wstring() : platform::NarrowToWide(text.substr(bar + 1));
      Answer("answer " + std::to_string(static_cast<int>(frontEnd.ShowMessage(line1, line2, kind))));
    } else if (command == "banner") {
      Answer(BannerOutcome(logStart));
    } else if (command == "quit") {
      break;
    } else {
      Answer("unknown " + command);
    }
  }
  frontEnd.RequestClose();
}

}  // namespace

int main() {
  const std::streamoff logStart = LogSize();
  PatchStatus status;
  CPatcher patcher("C:\\nonexistent", "ostrend-patcher");
  win32ui::CFrontEnd frontEnd(status, patcher);
  if (!frontEnd.Ok()) {
    Answer("no window");
    return 1;
  }
  frontEnd.ShowPatcherWindow();
  ::Sleep(300);
  RECT place{};
  ::GetWindowRect(frontEnd.HostWindow(), &place);
  Answer("ready " + std::to_string(place.left) + " " + std::to_string(place.top));
  std::thread commands([&] { Serve(frontEnd, status, patcher, logStart); });
  frontEnd.Run();
  commands.join();
  return 0;
}
