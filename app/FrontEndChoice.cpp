// Which front end the player asked for, and the entry of window code linked
// into the program: the same on every system.
#include <cstdlib>
#include <cstring>

#include "app/DesktopHook.h"

bool TerminalFrontEndAsked() {
  const char* asked = std::getenv(kFrontEndSetting);
  return asked && std::strcmp(asked, "terminal") == 0;
}

namespace {

DesktopEntry& LinkedEntry() {
  static DesktopEntry entry = nullptr;
  return entry;
}

}  // namespace

bool RegisterDesktopEntry(DesktopEntry entry) {
  LinkedEntry() = entry;
  return true;
}

DesktopEntry RegisteredDesktopEntry() { return LinkedEntry(); }
