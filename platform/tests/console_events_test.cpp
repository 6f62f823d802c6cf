// The console's one wait, on both systems: it ends when its time runs out or
// another thread wakes it, and wake-ups that come before a wait fold into one.
#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Console.h"
#include "platform/System.h"

namespace {

using platform::ConsoleEvents;

TEST(ConsoleEvents, WaitEndsOnTimeOrWakeAndFoldsEarlyWakes) {
  ConsoleEvents events;
  std::string input;
  EXPECT_EQ(events.Wait(20, false, &input), 0u);

  // Two wake-ups before the wait: one kWoken, and the next wait times out.
  events.Wake();
  events.Wake();
  EXPECT_EQ(events.Wait(5000, false, &input), ConsoleEvents::kWoken);
  EXPECT_EQ(events.Wait(20, false, &input), 0u);

  // A wake-up from another thread while the wait is on.
  const uint32_t before = platform::TickCount();
  std::thread waker([&events] {
    platform::SleepMs(50);
    events.Wake();
  });
  EXPECT_EQ(events.Wait(-1, false, &input), ConsoleEvents::kWoken);
  waker.join();
  EXPECT_LT(platform::TickCount() - before, 5000u);
  EXPECT_TRUE(input.empty());
}

}  // namespace
