// The calling thread's last error: the same on every system.
#include "platform/Errors.h"

#include <cerrno>
#include <cstdint>
#include <string>

namespace platform {

namespace {
// Per thread, so a failure on one thread cannot overwrite the code that another thread is about to
// read; it starts at kErrorSuccess.
thread_local uint32_t lastError = kErrorSuccess;
// The system's error number behind lastError; 0 when it was set without one.
thread_local int lastSystemError = 0;
}  // namespace

uint32_t LastError() { return lastError; }
// Clears lastSystemError, so that LastErrorText does not pair this code with the words of an
// earlier errno.
void SetLastError(uint32_t code) {
  lastError = code;
  lastSystemError = 0;
}
void SetLastSystemError(uint32_t code, int systemError) {
  lastError = code;
  lastSystemError = systemError;
}

// Codes without an entry keep the words "system error"; the number is appended in every case, so
// 112 gives "not enough space on the disk (error 112)".
std::string ErrorText(uint32_t code) {
  const char* words = "system error";
  switch (code) {
    case kErrorSuccess: words = "no error"; break;
    case kErrorFileNotFound: words = "file not found"; break;
    case kErrorPathNotFound: words = "path not found"; break;
    case kErrorAccessDenied: words = "access denied"; break;
    case kErrorInvalidHandle: words = "invalid handle"; break;
    case kErrorNotEnoughMemory: words = "not enough memory"; break;
    case kErrorInvalidData: words = "invalid data"; break;
    case kErrorGenFailure: words = "the device does not work"; break;
    case kErrorSharingViolation: words = "the file is in use by another program"; break;
    case kErrorLockViolation: words = "a part of the file is locked by another program"; break;
    case kErrorHandleEof: words = "the end of the file came early"; break;
    case kErrorNotSupported: words = "not supported"; break;
    case kErrorFileExists: words = "the file exists"; break;
    case kErrorAlreadyExists: words = "already exists"; break;
    case kErrorInvalidParameter: words = "invalid parameter"; break;
    case kErrorDiskFull: words = "not enough space on the disk"; break;
    case kErrorDirNotEmpty: words = "the folder is not empty"; break;
    case kErrorFilenameExcedRange: words = "the name or the path is too long"; break;
    case kErrorMoreData: words = "more data is available"; break;
    case kErrorNoMoreItems: words = "no more items"; break;
    case kErrorStoppedOnSymlink: words = "a link or a file of several names where a plain file was needed"; break;
    case kErrorBadFileType: words = "not a plain file (a pipe, a device or a socket)"; break;
    default: break;
  }
  return std::string(words) + " (error " + std::to_string(code) + ")";
}

std::string LastErrorText() {
  // The system's words come first when an errno stands behind the code; when SystemErrorWords has
  // none for it, the words of ErrorText are used.
  const std::string words = lastSystemError != 0 ? SystemErrorWords(lastSystemError) : std::string();
  if (words.empty()) return ErrorText(lastError);
  return words + " (error " + std::to_string(lastError) + ")";
}

// The C library's errno values, the same table on every system; the codes a
// system's C library lacks are left out there (the system's own calls report
// their codes directly).
uint32_t ErrorFromErrno(int err) {
  switch (err) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    // Several errno values fold into one code here; when the error is set through FailWithErrno,
    // the exact value is still kept in lastSystemError for the log.
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EBUSY:
#ifdef ETXTBSY
    case ETXTBSY:
#endif
      return kErrorSharingViolation;
    case EEXIST: return kErrorAlreadyExists;
    case EINVAL:
    case ENAMETOOLONG: return kErrorInvalidParameter;
    // ENOSPC, EDQUOT where the C library defines it, and EFBIG are all reported as a full disk.
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG: return kErrorDiskFull;
    case ENOTEMPTY: return kErrorDirNotEmpty;
#ifdef ELOOP
    case ELOOP: return kErrorStoppedOnSymlink;
#endif
    // Any other value, such as EIO, becomes kErrorGenFailure; through FailWithErrno its own words
    // still reach LastErrorText.
    default: return kErrorGenFailure;
  }
}

bool FailWithErrno() {
  // errno is read first, before any later call can change it.
  const int err = errno;
  SetLastSystemError(ErrorFromErrno(err), err);
  return false;
}

}  // namespace platform
