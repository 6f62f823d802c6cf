#include "platform/Errors.h"

#include <cstring>
#include <string>

namespace platform {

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
