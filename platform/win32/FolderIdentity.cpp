/*
 * Gives a folder a text identity built from its volume serial number and file index, so two paths
 * that open the same folder, through links or other spellings, give equal text.
 */
#include "platform/FolderIdentity.h"

#include <cstdio>

#include "platform/Errors.h"
#include "platform/win32/Win32Text.h"

namespace platform {

bool FolderIdentity(const std::string& folder, std::string* identity) {
  // A folder opens only with backup semantics; no access right is needed to
  // ask what it is.
  win32::CHandle handle(::CreateFileW(win32::WidePath(folder).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.Valid()) return win32::FailWithSystemError();
  BY_HANDLE_FILE_INFORMATION about{};
  if (!::GetFileInformationByHandle(handle.Get(), &about)) return win32::FailWithSystemError();
  // A file that opens is refused as path-not-found, so only folders get an identity.
  if ((about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    SetLastError(kErrorPathNotFound);
    return false;
  }
  char text[64];
  // For example, serial 0x1a2b, high 0 and low 5 give "volume 1a2b index 000000005"; the low half
  // is padded to eight digits so the two halves cannot run together.
  std::snprintf(text, sizeof text, "volume %lx index %lx%08lx", static_cast<unsigned long>(about.dwVolumeSerialNumber),
                static_cast<unsigned long>(about.nFileIndexHigh), static_cast<unsigned long>(about.nFileIndexLow));
  *identity = text;
  return true;
}

}  // namespace platform
