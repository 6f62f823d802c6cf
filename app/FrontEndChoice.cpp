// Which front end the player asked for, and the entry of window code linked
// into the program: the same on every system.
#include <cstdlib>
#include <string>

#include "app/DesktopHook.h"

bool TerminalFrontEndAsked() {
  // In any letter case, with blanks around it: a command prompt keeps the
  // blank of "set OSTREND_FRONT_END=terminal & ...".
  const char* asked = std::getenv(kFrontEndSetting);
  if (!asked) return false;
  std::string value(asked);
  const size_t first = value.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return false;
  value = value.substr(first, value.find_last_not_of(" \t\r\n") - first + 1);
  constexpr char kTerminal[] = "terminal";
  if (value.size() != sizeof(kTerminal) - 1) return false;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i] >= 'A' && value[i] <= 'Z' ? static_cast<char>(value[i] - 'A' + 'a') : value[i];
    if (c != kTerminal[i]) return false;
  }
  return true;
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
