// The desktop front end, as far as the program's entry needs it. The window
// code lives in ui/. On Linux (GTK) it is built as a module that the patcher
// program carries inside its own file and loads only when a display is named,
// so that a run on a terminal maps none of the toolkit's libraries, and a
// self-update, which replaces the one file, replaces the window code with it.
// On Windows (Win32) it is linked into the program, which registers its entry
// before main runs.
#pragma once
#include <memory>

#include "app/FrontEnd.h"

class CPatcher;
struct PatchStatus;
namespace platform {
class ConsoleEvents;
}

class IntDesktopFrontEnd : public IntFrontEnd {
 public:
  // Shows the skinned window with its controls at once; the banner joins it
  // later, when its page can be reached (probed on a thread and a session of
  // its own).
  virtual void ShowPatcherWindow() = 0;
  // Runs the window thread's loop until the close request.
  virtual void Run() = 0;
};

// The desktop front end when a display is named (DISPLAY or WAYLAND_DISPLAY;
// on Windows there always is one) and can be opened; null otherwise, when the
// player asked for the terminal (TerminalFrontEndAsked), when the module
// cannot be loaded (logged), and in a program that carries no window code
// (the test programs). SIGINT and SIGTERM, which events holds for the process, are
// confirmed cancels there. Call on the main thread, which becomes the window
// thread.
std::unique_ptr<IntDesktopFrontEnd> MakeDesktopFrontEnd(PatchStatus& status, CPatcher& patcher,
                                                         platform::ConsoleEvents& events);

// Whether the player asked for the terminal front end: the environment
// setting OSTREND_FRONT_END=terminal (README; in any letter case, blanks
// around it ignored). On Windows the program then
// runs on the console of the program that started it.
inline constexpr char kFrontEndSetting[] = "OSTREND_FRONT_END";
bool TerminalFrontEndAsked();

// The module's entry, exported by ui/ under this name: a front end owned by the
// caller, or null when the display cannot be opened.
inline constexpr char kDesktopEntryName[] = "OstrendCreateDesktopFrontEnd";
using DesktopEntry = IntDesktopFrontEnd* (*)(PatchStatus& status, CPatcher& patcher,
                                             platform::ConsoleEvents& events);
// Window code linked into the program (Windows) gives its entry here, from a
// static initialiser; true, so that it can initialise a constant.
bool RegisterDesktopEntry(DesktopEntry entry);
// The entry registered so far, or null.
DesktopEntry RegisteredDesktopEntry();
