#include "platform/ViewFaults.h"

namespace platform {

// The system refuses to shorten a file while a view of it exists.
bool GuardViews(void (*access)(void*), void* context) {
  access(context);
  return true;
}

}  // namespace platform
