// The desktop hook of the Windows build: the window code (ui/win32) is linked
// into the patcher program and registers its entry; the test programs carry
// none and always run on their console.
#include "app/DesktopHook.h"

std::unique_ptr<IntDesktopFrontEnd> MakeDesktopFrontEnd(PatchStatus& status, CPatcher& patcher,
                                                         platform::ConsoleEvents& events) {
  const DesktopEntry entry = RegisteredDesktopEntry();
  if (!entry || TerminalFrontEndAsked()) return nullptr;
  return std::unique_ptr<IntDesktopFrontEnd>(entry(status, patcher, events));
}
