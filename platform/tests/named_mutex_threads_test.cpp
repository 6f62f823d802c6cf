// The single-instance mutex is released by the thread that ends the run while
// the window thread asks whether it is still held.
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/NamedMutex.h"
#include "platform/Process.h"

TEST(NamedMutexThreads, HeldIsAskedWhileAnotherThreadReleases) {
  const std::string name = "Local\\ostrend-test-threads-" + std::to_string(platform::CurrentProcessId());
  for (int round = 0; round < 20; ++round) {
    platform::NamedMutex mutex;
    bool exists = true;
    ASSERT_TRUE(mutex.Create(name, &exists));
    ASSERT_FALSE(exists);
    std::atomic<bool> started{false};
    std::thread asker([&] {
      started = true;
      while (mutex.Held()) std::this_thread::yield();
    });
    while (!started) std::this_thread::yield();
    std::thread releaser([&] { mutex.Release(); });
    releaser.join();
    asker.join();
    EXPECT_FALSE(mutex.Held());
    mutex.Release();  // a second release does nothing
  }
}
