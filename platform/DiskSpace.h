// The free space of a file system, behind a seam that tests replace.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

class DiskSpace {
 public:
  virtual ~DiskSpace() = default;
  // Bytes an unprivileged program may still write on the file system that
  // holds folder; false when it cannot be told.
  virtual bool FreeBytes(const std::string& folder, uint64_t* bytes) = 0;
};

// The system's.
DiskSpace& SystemDiskSpace();
// The one in force: the system's unless a test installed another.
DiskSpace& Disk();
// Installs disk for the life of this object (tests); restores the previous one.
class ScopedDiskSpace {
 public:
  explicit ScopedDiskSpace(DiskSpace& disk);
  ~ScopedDiskSpace();
  ScopedDiskSpace(const ScopedDiskSpace&) = delete;
  ScopedDiskSpace& operator=(const ScopedDiskSpace&) = delete;

 private:
  DiskSpace* previous;
};

}  // namespace platform
