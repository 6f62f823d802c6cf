#include "platform/Errors.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {

// The C runtime's errno values (the system's own calls report their codes
// directly).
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
    case EBUSY: return kErrorSharingViolation;
    case EEXIST: return kErrorAlreadyExists;
    case EINVAL:
    case ENAMETOOLONG: return kErrorInvalidParameter;
    case ENOSPC:
    case EFBIG: return kErrorDiskFull;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    default: return kErrorGenFailure;
  }
}

bool FailWithErrno() {
  const int err = errno;
  SetLastSystemError(ErrorFromErrno(err), err);
  return false;
}

std::string SystemErrorWords(int systemError) {
  // The C runtime keeps this text per thread.
  const char* words = std::strerror(systemError);
  return words ? words : "";
}

}  // namespace platform
