#include "app/DesktopHook.h"

// The stand-in when the desktop library is not linked in: its own definition
// (ui/) takes the place of this weak one.
__attribute__((weak)) std::unique_ptr<IntDesktopFrontEnd> MakeDesktopFrontEnd(PatchStatus&, CPatcher&,
                                                                               platform::ConsoleEvents&) {
  return nullptr;
}
