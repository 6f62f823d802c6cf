// The process-wide objects, built on first use.
#include "app/PatchStatus.h"
#include "app/Patcher.h"

PatchStatus& Status() {
  static PatchStatus status;
  return status;
}

CPatcher& Patcher() {
  static CPatcher patcher;
  return patcher;
}
