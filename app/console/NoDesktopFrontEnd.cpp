// The patcher of a build without the desktop front end (the Windows build): it
// always runs on its console.
#include "app/DesktopHook.h"

std::unique_ptr<IntDesktopFrontEnd> MakeDesktopFrontEnd(PatchStatus&, CPatcher&, platform::ConsoleEvents&) {
  return nullptr;
}
