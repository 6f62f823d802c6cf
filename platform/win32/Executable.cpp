/*
 * Handles program files on Windows, where no file needs marking to run: marking only checks that
 * the file exists, and a refused replacement of a program file falls back to moving the old file
 * aside first.
 */
#include "platform/Executable.h"

#include <cstddef>
#include <string>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/win32/Win32Text.h"

namespace platform {

// Every file may be run on Windows: there is nothing to mark.
bool MakeExecutable(const std::string& path) {
  return ::GetFileAttributesW(win32::WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES ||
         win32::FailWithSystemError();
}

bool StartsLikeProgram(const char*, size_t) { return false; }

bool MarkIfProgram(const std::string&, const std::string&) { return true; }

bool ReplaceProgramFile(const std::string& fresh, const std::string& target) {
  FileSystem& fs = Fs();
  if (fs.Move(fresh, target, true)) return true;
  const uint32_t refused = LastError();
  FileInfo info;
  // The fallback applies only when access was denied or shared, and the target is an existing
  // writable file; otherwise the first error is put back, since Stat may have changed it.
  if ((refused != kErrorAccessDenied && refused != kErrorSharingViolation) || !fs.Stat(target, &info) ||
      info.isFolder || info.readOnly) {
    SetLastError(refused);
    return false;
  }
  // The old file is renamed aside, e.g. app.exe to app.exe.tmp, so the fresh file can take a free
  // name.
  const std::string parked = target + ".tmp";
  if (!fs.Move(target, parked, true)) return false;
  if (!fs.Move(fresh, target, true)) {
    const uint32_t error = LastError();
    // Puts the old file back without replacing anything, and restores the second move's error over
    // whatever this attempt sets.
    fs.Move(parked, target, false);
    SetLastError(error);
    return false;
  }
  fs.Delete(parked);
  return true;
}

}  // namespace platform
