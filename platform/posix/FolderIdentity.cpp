/*
 * Names a folder by the device and inode that stat reports, so paths that reach the same folder
 * give the same text; a non-folder fails.
 */
#include "platform/FolderIdentity.h"

#include <sys/stat.h>

#include <cstdio>

#include "platform/Errors.h"
#include "platform/Paths.h"

namespace platform {

bool FolderIdentity(const std::string& folder, std::string* identity) {
  struct stat st;
  if (stat(ResolvePath(folder).c_str(), &st) != 0) return FailWithErrno();
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(kErrorPathNotFound);
    return false;
  }
  char text[64];
  // At most 46 characters even with 16 hex digits for each number, so 64 is enough.
  std::snprintf(text, sizeof text, "device %llx inode %llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  *identity = text;
  return true;
}

}  // namespace platform
