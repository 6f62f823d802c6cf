#include "platform/Errors.h"

#include <cstring>
#include <string>

namespace platform {

std::string SystemErrorWords(int systemError) {
  // The C runtime keeps this text per thread.
  const char* words = std::strerror(systemError);
  return words ? words : "";
}

}  // namespace platform
