#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/Errors.h"

namespace platform {

namespace {

// A private per-user folder (made 0700, and refused unless it is a real
// folder owned by the user and closed to others, so that no one else can hold
// or plant the lock files): /tmp/ostrend-<uid>, or, when another user has
// taken that name, ostrend-locks in the user's cache folder, which no one
// else can write.
bool PrivateFolder(const std::string& folder) {
  const uid_t uid = getuid();
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return FailWithErrno();
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0) return FailWithErrno();
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  return true;
}

bool PrivateFolder(std::string* folder) {
  *folder = "/tmp/ostrend-" + std::to_string(getuid());
  if (PrivateFolder(*folder)) return true;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (cache && *cache == '/') {
    *folder = std::string(cache) + "/ostrend-locks";
  } else if (home && *home == '/') {
    const std::string caches = std::string(home) + "/.cache";
    if (mkdir(caches.c_str(), 0700) != 0 && errno != EEXIST) return FailWithErrno();
    *folder = caches + "/ostrend-locks";
  } else {
    return false;
  }
  return PrivateFolder(*folder);
}

// The lock file's name: the mutex name with every byte outside [A-Za-z0-9._-]
// written as %XX, so that any name (with "\" or "/" in it) is one file name.
std::string LockFileName(const std::string& name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string file = "mutex-";
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '.' ||
        b == '_' || b == '-') {
      file += c;
    } else {
      file += '%';
      file += kHex[b >> 4];
      file += kHex[b & 15];
    }
  }
  return file + ".lock";
}

}  // namespace

NamedMutex::~NamedMutex() { Release(); }

bool NamedMutex::Create(const std::string& name, bool* alreadyExists) {
  Release();
  if (alreadyExists) *alreadyExists = false;
  // $XDG_RUNTIME_DIR when a lock file can be made there; a folder that is
  // missing or not writable says nothing about other instances, so the
  // private folder is used instead.
  int handle = -1;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') {
    const std::string path = std::string(runtime) + "/" + LockFileName(name);
    handle = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  }
  if (handle < 0) {
    std::string folder;
    if (!PrivateFolder(&folder)) return false;
    const std::string path = folder + "/" + LockFileName(name);
    handle = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (handle < 0) return FailWithErrno();
  }
  // The lock file stays in place: removing it would let a later opener lock a
  // fresh file while an earlier one still holds the old.
  int rc;
  while ((rc = flock(handle, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    const int err = errno;
    close(handle);
    if (err != EWOULDBLOCK) {
      SetLastSystemError(ErrorFromErrno(err), err);
      return false;
    }
    // As on Windows: the mutex exists, the call succeeds, and
    // the caller learns that another owner has it.
    if (alreadyExists) *alreadyExists = true;
    SetLastError(kErrorAlreadyExists);
    return true;
  }
  held.store(handle, std::memory_order_release);
  SetLastError(kErrorSuccess);
  return true;
}

void NamedMutex::Release() {
  // Taken out in one step, so that two releases never close it twice.
  const intptr_t handle = held.exchange(kNothing, std::memory_order_acq_rel);
  if (handle != kNothing) close(static_cast<int>(handle));
}

}  // namespace platform
