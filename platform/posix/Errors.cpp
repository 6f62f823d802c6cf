#include "platform/Errors.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {

uint32_t ErrorFromErrno(int err) {
  switch (err) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EBUSY:
    case ETXTBSY: return kErrorSharingViolation;
    case EEXIST: return kErrorAlreadyExists;
    case EINVAL:
    case ENAMETOOLONG: return kErrorInvalidParameter;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kErrorDiskFull;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case ELOOP: return kErrorStoppedOnSymlink;
    default: return kErrorGenFailure;
  }
}

bool FailWithErrno() {
  const int err = errno;
  SetLastSystemError(ErrorFromErrno(err), err);
  return false;
}

namespace {

// strerror_r comes in two forms: the GNU one returns the text, the POSIX one
// fills the buffer.
[[maybe_unused]] const char* WordsOf(const char* result, const char*) { return result; }
[[maybe_unused]] const char* WordsOf(int result, const char* buffer) { return result == 0 ? buffer : ""; }

}  // namespace

std::string SystemErrorWords(int systemError) {
  char buffer[256] = "";
  return WordsOf(strerror_r(systemError, buffer, sizeof buffer), buffer);
}

}  // namespace platform
