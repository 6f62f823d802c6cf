#include "platform/Executable.h"

#include "platform/win32/Win32Text.h"

namespace platform {

// Every file may be run on Windows: there is nothing to mark.
bool MakeExecutable(const std::string& path) {
  return ::GetFileAttributesW(win32::WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES ||
         win32::FailWithSystemError();
}

}  // namespace platform
