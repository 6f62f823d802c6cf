// A small tmpfs mounted over a folder for the life of the object (unmounted on
// every way out), for runs that must meet a full disk. Mounting needs
// privileges: a test checks Mounted() and skips without them.
#pragma once
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testsupport {

class CSmallDisk {
 public:
  // options as mount(8) takes them for tmpfs, e.g. "size=640k,mode=0755";
  // flags as mount(2) takes them (MS_NOEXEC: no program there can be run).
  CSmallDisk(const std::string& folder, const std::string& options, unsigned long flags = 0) : folder(folder) {
    if (mount("tmpfs", folder.c_str(), "tmpfs", flags, options.c_str()) == 0) mounted = true;
    else error = std::strerror(errno);
  }
  ~CSmallDisk() {
    if (mounted) umount2(folder.c_str(), MNT_DETACH);
  }
  CSmallDisk(const CSmallDisk&) = delete;
  CSmallDisk& operator=(const CSmallDisk&) = delete;

  bool Mounted() const { return mounted; }
  // Why the mount failed ("" when it did not).
  const std::string& Error() const { return error; }

 private:
  std::string folder;
  bool mounted = false;
  std::string error;
};

}  // namespace testsupport
