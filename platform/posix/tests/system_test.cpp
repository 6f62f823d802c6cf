/*
 * Checks that ProcessorCount is at least 1, then forks a child that pins itself to the first
 * processor it may run on and expects a count of 1. Pinning only the child leaves the test
 * process's own affinity unchanged.
 */
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/System.h"

namespace {

using namespace platform;

// The count follows the processors this process may run on.
TEST(System, ProcessorCountFollowsAffinity) {
  EXPECT_GE(ProcessorCount(), 1u);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    cpu_set_t allowed, one;
    CPU_ZERO(&one);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) _exit(2);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    const bool pinned = sched_setaffinity(0, sizeof(one), &one) == 0;
    // The exit status carries the result to the parent: 0 on success, 1 on a wrong count, 2 if the
    // affinity could not be read.
    _exit(pinned && ProcessorCount() == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
