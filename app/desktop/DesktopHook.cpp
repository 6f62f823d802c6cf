#include "app/DesktopHook.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/Log.h"
#include "platform/Module.h"

// The module's image, linked into the patcher program by ui/ (absent, and so
// null, in programs that carry no desktop).
extern "C" {
extern const uint8_t ostrend_desktop_module_start[] __attribute__((weak));
extern const uint8_t ostrend_desktop_module_end[] __attribute__((weak));
}

namespace {

bool DisplayNamed() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

}  // namespace

std::unique_ptr<IntDesktopFrontEnd> MakeDesktopFrontEnd(PatchStatus& status, CPatcher& patcher,
                                                         platform::ConsoleEvents& events) {
  if (TerminalFrontEndAsked() || !DisplayNamed() || !ostrend_desktop_module_start || !ostrend_desktop_module_end) return nullptr;
  // Kept for the rest of the process, as loaded code must be.
  static platform::LoadedModule module;
  std::string why;
  const size_t size = size_t(ostrend_desktop_module_end - ostrend_desktop_module_start);
  if (!module.Load(ostrend_desktop_module_start, size, "ostrend-desktop", &why)) {
    LogLine("desktop: the window cannot be loaded, running on the terminal: " + why);
    return nullptr;
  }
  const auto entry = reinterpret_cast<DesktopEntry>(module.Symbol(kDesktopEntryName));
  if (!entry) {
    LogLine("desktop: the window module has no entry, running on the terminal");
    return nullptr;
  }
  return std::unique_ptr<IntDesktopFrontEnd>(entry(status, patcher, events));
}
