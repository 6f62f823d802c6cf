/*
 * In test builds, reads two environment variables: one names a point where any thread that reaches
 * it says so on standard error and then sleeps until killed, installed as the merge-point hook and
 * passed through PassRunPoint; the other overrides the processor count.
 */
#include "app/TestHooks.h"

#ifdef OSTREND_TEST_HOOKS
#include <atomic>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "archive/Merge.h"
#include "platform/System.h"

namespace {

std::string holdPoint;

void HoldAt(const char* point) {
  if (holdPoint != point) return;
  const std::string line = std::string("holding at ") + point + "\n";
  // Written straight to descriptor 2; if that write fails, the thread goes on without holding.
  if (write(2, line.data(), line.size()) < 0) return;
  for (;;) platform::SleepMs(1000);
}

}  // namespace

void PassRunPoint(const char* point) { HoldAt(point); }

unsigned TestProcessorCount(unsigned reported) {
  const char* named = std::getenv("OSTREND_TEST_PROCESSORS");
  if (!named || !*named) return reported;
  char* end = nullptr;
  const unsigned long count = std::strtoul(named, &end, 10);
  // The whole string must be a number from 1 to 1024; "8x" or "0" falls back to reported.
  return *end == '\0' && count >= 1 && count <= 1024 ? static_cast<unsigned>(count) : reported;
}

void InstallTestHooks() {
  const char* point = std::getenv("OSTREND_HOLD_MERGE_AT");
  if (!point || !*point) return;
  holdPoint = point;
  mergePointHook = &HoldAt;
}
#endif
