// The patcher of a build without the desktop front end (the Windows build): it
// always runs on its console. A plain definition, for linkers that do not take
// the weak stand-in of DesktopHook.cpp from an archive.
#include "app/DesktopHook.h"

std::unique_ptr<IntDesktopFrontEnd> MakeDesktopFrontEnd(PatchStatus&, CPatcher&, platform::ConsoleEvents&) {
  return nullptr;
}
