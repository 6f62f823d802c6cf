#include "platform/DiskSpace.h"

#include "platform/Paths.h"
#include "platform/win32/Win32Text.h"

namespace platform {

namespace {

class CWin32DiskSpace : public DiskSpace {
 public:
  // The bytes this user may still write there (quotas included).
  bool FreeBytes(const std::string& folder, uint64_t* bytes) override {
    ULARGE_INTEGER available{};
    const std::wstring path = win32::WidePath(folder.empty() ? std::string(".") : folder);
    if (!::GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return false;
    *bytes = available.QuadPart;
    return true;
  }
};

}  // namespace

DiskSpace& SystemDiskSpace() {
  static CWin32DiskSpace disk;
  return disk;
}

}  // namespace platform
