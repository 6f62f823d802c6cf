// The calling thread's last error: the same on every system.
#include "platform/Errors.h"

namespace platform {

namespace {
thread_local uint32_t lastError = kErrorSuccess;
}

uint32_t LastError() { return lastError; }
void SetLastError(uint32_t code) { lastError = code; }

}  // namespace platform
