#include "platform/DiskSpace.h"

#include <sys/statvfs.h>

#include "platform/Paths.h"

namespace platform {

namespace {

class CStatvfsDiskSpace : public DiskSpace {
 public:
  bool FreeBytes(const std::string& folder, uint64_t* bytes) override {
    // The installation folder comes in the patcher's form: "\" between parts,
    // letters folded to lower case.
    const std::string path = ResolvePath(folder);
    struct statvfs info {};
    if (statvfs(path.empty() ? "." : path.c_str(), &info) != 0) return false;
    *bytes = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
    return true;
  }
};

}  // namespace

DiskSpace& SystemDiskSpace() {
  static CStatvfsDiskSpace disk;
  return disk;
}

}  // namespace platform
