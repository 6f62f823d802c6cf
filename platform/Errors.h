// Error codes of the platform layer. They keep the numbers the system shows and
// compares (a missing program gives 2, as on Windows).
#pragma once
#include <cstdint>
#include <string>

namespace platform {

inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorInvalidData = 13;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorLockViolation = 33;
inline constexpr uint32_t kErrorHandleEof = 38;
inline constexpr uint32_t kErrorNotSupported = 50;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorDirNotEmpty = 145;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorFilenameExcedRange = 206;
// Something other than a plain file (a named pipe, a device, a socket) where a
// file is to be read.
inline constexpr uint32_t kErrorBadFileType = 222;
inline constexpr uint32_t kErrorMoreData = 234;
inline constexpr uint32_t kErrorNoMoreItems = 259;
// A link, or a file with other names too, where a plain file of its own was needed.
inline constexpr uint32_t kErrorStoppedOnSymlink = 681;

// The calling thread's last error, as set by the failing platform call.
uint32_t LastError();
void SetLastError(uint32_t code);
// Sets the last error to code and keeps the system's own error number behind
// it (an errno value), whose words LastErrorText gives.
void SetLastSystemError(uint32_t code, int systemError);
// Maps an errno value to the codes above (unknown ones to kErrorGenFailure).
uint32_t ErrorFromErrno(int err);
// Sets the last error from errno and returns false, for one-line failure paths.
bool FailWithErrno();

// The calling thread's last error in words, for the log: the system's own
// words for the failure behind it when the system gave one ("No space left
// on device"), else what the code means; then the code:
// "No space left on device (error 112)".
std::string LastErrorText();
// What code means, then the code: "access denied (error 5)".
std::string ErrorText(uint32_t code);
// The system's own words for its error number systemError (an errno value);
// "" when it has none.
std::string SystemErrorWords(int systemError);

}  // namespace platform
