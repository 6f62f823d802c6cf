#include "platform/Errors.h"

#include <cerrno>

namespace platform {

namespace {
thread_local uint32_t lastError = kErrorSuccess;
}

uint32_t LastError() { return lastError; }
void SetLastError(uint32_t code) { lastError = code; }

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
    default: return kErrorGenFailure;
  }
}

bool FailWithErrno() {
  lastError = ErrorFromErrno(errno);
  return false;
}

}  // namespace platform
