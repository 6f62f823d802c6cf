// The desktop front end, as far as the program's entry needs it. The window
// code lives in ui/ (GTK); app/ only declares the hook, so that the patcher
// links and runs on a terminal when the desktop library is not part of it.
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

// The desktop front end when a display is named (DISPLAY or WAYLAND_DISPLAY)
// and can be opened; null otherwise, and in a program linked without the
// desktop library. SIGINT and SIGTERM, which events holds for the process, are
// confirmed cancels there. Call on the main thread, which becomes the window
// thread.
std::unique_ptr<IntDesktopFrontEnd> MakeDesktopFrontEnd(PatchStatus& status, CPatcher& patcher,
                                                         platform::ConsoleEvents& events);
