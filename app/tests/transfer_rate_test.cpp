// The transfer estimate and the texts of amounts, rates and times.
#include <cstdint>
#include <gtest/gtest.h>
#include <string>

#include "app/TransferRate.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

TEST(TransferEstimate, NoEstimateUntilSamplesSpanEnoughTime) {
  CTransferEstimate estimate;
  double rate = 0.0, left = 0.0;
  EXPECT_FALSE(estimate.Rate(&rate));
  estimate.Add(0, 100 * kMiB, 10000);
  EXPECT_FALSE(estimate.Rate(&rate));
  EXPECT_EQ(TransferText(estimate), "0 of 100 MB");
  estimate.Add(1 * kMiB, 100 * kMiB, 11000);
  EXPECT_FALSE(estimate.Rate(&rate)) << "one arrival is not enough";
  EXPECT_FALSE(estimate.SecondsLeft(&left));
  EXPECT_EQ(TransferText(estimate), "1 of 100 MB");
  estimate.Add(1 * kMiB + 512 * 1024, 100 * kMiB, 11500);
  EXPECT_FALSE(estimate.Rate(&rate)) << "half a second of arrivals is not enough";
  estimate.Add(2 * kMiB, 100 * kMiB, 12000);
  ASSERT_TRUE(estimate.Rate(&rate));
  EXPECT_DOUBLE_EQ(rate, 1.0 * kMiB);
  ASSERT_TRUE(estimate.SecondsLeft(&left));
  EXPECT_DOUBLE_EQ(left, 98.0);
  EXPECT_EQ(TransferText(estimate), "1.0 MB/s, 1 min 38 s left, 2 of 100 MB");
}

TEST(TransferEstimate, AveragesOverTheLastFewSecondsOnly) {
  CTransferEstimate estimate;
  const uint64_t total = 1000 * kMiB;
  uint64_t done = 0, now = 0;
  // Ten seconds at 4 MiB/s, then ten at 1 MiB/s, sampled every 250 ms.
  for (int i = 0; i < 40; ++i) estimate.Add(done += kMiB, total, now += 250);
  for (int i = 0; i < 40; ++i) estimate.Add(done += kMiB / 4, total, now += 250);
  double rate = 0.0;
  ASSERT_TRUE(estimate.Rate(&rate));
  EXPECT_NEAR(rate, 1.0 * kMiB, 0.06 * kMiB) << "the fast start no longer counts";
}

TEST(TransferEstimate, NoRateWhileNothingMoves) {
  CTransferEstimate estimate;
  uint64_t now = 0;
  for (int i = 0; i < 8; ++i) estimate.Add(i * kMiB, 50 * kMiB, now += 500);
  double rate = 0.0;
  ASSERT_TRUE(estimate.Rate(&rate));
  // A stall longer than the window: the old movement is forgotten.
  for (int i = 0; i < 12; ++i) estimate.Add(7 * kMiB, 50 * kMiB, now += 500);
  EXPECT_FALSE(estimate.Rate(&rate));
  EXPECT_EQ(TransferText(estimate), "7 of 50 MB");
}

TEST(TransferEstimate, ANewRunStartsAfresh) {
  CTransferEstimate estimate;
  uint64_t now = 0;
  for (int i = 0; i < 8; ++i) estimate.Add(i * kMiB, 50 * kMiB, now += 500);
  double rate = 0.0;
  ASSERT_TRUE(estimate.Rate(&rate));
  estimate.Add(0, 20 * kMiB, now += 500);  // another total: the self-update after nothing, say
  EXPECT_FALSE(estimate.Rate(&rate));
  estimate.Add(kMiB, 50 * kMiB, now += 500);
  estimate.Add(0, 50 * kMiB, now += 2500);  // fewer bytes done than before
  EXPECT_FALSE(estimate.Rate(&rate));
  estimate.Reset();
  EXPECT_FALSE(estimate.Rate(&rate));
}

TEST(TransferTexts, Table) {
  struct Case {
    double rate;
    const char* text;
  } rates[] = {{0.0, "0 KB/s"},       {100.0, "1 KB/s"},         {850.0 * 1024, "850 KB/s"},
               {1.25 * kMiB, "1.2 MB/s"}, {12.4 * kMiB, "12 MB/s"}, {2.5 * 1024 * kMiB, "2.5 GB/s"}};
  for (const Case& c : rates) EXPECT_EQ(FormatRate(c.rate), c.text) << c.rate;

  struct Left {
    double seconds;
    const char* text;
  } lefts[] = {{0.0, "0 s left"},          {0.2, "1 s left"},           {45.0, "45 s left"},
               {185.0, "3 min 05 s left"}, {7620.0, "2 h 07 min left"}, {1e12, "99 h 59 min left"}};
  for (const Left& c : lefts) EXPECT_EQ(FormatTimeLeft(c.seconds), c.text) << c.seconds;

  struct Disk {
    uint64_t bytes;
    bool up;
    const char* text;
  } disks[] = {{1, true, "1 MB"},
               {1, false, "0 MB"},
               {850 * kMiB, true, "850 MB"},
               {2576980378ull, true, "2.5 GB"},  // 2.4000000004 GiB: needed, shown rounded up
               {1181116006ull, false, "1.0 GB"},  // 1.0999999 GiB free, shown rounded down
               {1181116007ull, false, "1.1 GB"},
               {12ull * 1024 * kMiB + 1, true, "13 GB"},
               {12ull * 1024 * kMiB + 1, false, "12 GB"}};
  for (const Disk& c : disks) EXPECT_EQ(FormatDiskAmount(c.bytes, c.up), c.text) << c.bytes;
}

}  // namespace

// A server that limits its rate sends a second's worth at once: between the
// bursts the rate stays, and it is the rate of the bursts, not of the first
// one's bytes over the time since; a pause longer than a burst's gap lowers it.
TEST(TransferEstimate, BurstsGiveTheRateBetweenThem) {
  CTransferEstimate estimate;
  const uint64_t burst = 16 * 1024;
  double rate = 0.0;
  // Bursts at 0, 1000 and 2000 ms (arrival times), sampled every 250 ms.
  for (uint64_t now = 0; now <= 2750; now += 250) {
    const uint64_t arrived = now / 1000;  // the last burst's index
    estimate.Add(burst * (arrived + 1), 100 * burst, now + 5, arrived * 1000);
    if (now >= 1000) {
      ASSERT_TRUE(estimate.Rate(&rate)) << now;
      EXPECT_DOUBLE_EQ(rate, static_cast<double>(burst)) << now;
    }
  }
  // Nothing more for three seconds: slower.
  estimate.Add(burst * 3, 100 * burst, 5000, 2000);
  ASSERT_TRUE(estimate.Rate(&rate));
  EXPECT_LT(rate, 0.8 * burst);
}

TEST(FormatAmountOf, Table) {
  const struct {
    uint64_t done, total;
    const char* text;
  } cases[] = {
      {120 * kMiB + 700 * 1024, 900 * kMiB, "120 of 900 MB"},
      {0, 900 * kMiB, "0 of 900 MB"},
      {512 * 1024, 3 * kMiB + 1, "0.5 of 3.1 MB"},
      {1342177280, 3650722201, "1.2 of 3.4 GB"},
      {20 * kMiB, 10 * kMiB, "10 of 10 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatAmountOf(c.done, c.total), c.text) << c.done << " " << c.total;
}

// The text beside the overall bar under a limit and while paused: "paused"
// stands for the rate and the time left, the amount stays.
TEST(TransferText, SaysLimitedAndPaused) {
  CTransferEstimate flowing, starting, empty;
  flowing.Add(1 * kMiB, 100 * kMiB, 10000);
  flowing.Add(2 * kMiB, 100 * kMiB, 11000);
  starting.Add(1 * kMiB, 100 * kMiB, 10000);
  const uint64_t limit = 2 * kMiB;
  const struct {
    const CTransferEstimate& estimate;
    uint64_t limit;
    bool paused;
    const char* text;
  } cases[] = {
      {flowing, 0, false, "1.0 MB/s, 1 min 38 s left, 2 of 100 MB"},
      {flowing, limit, false, "1.0 MB/s, limited to 2.0 MB/s, 1 min 38 s left, 2 of 100 MB"},
      {starting, limit, false, "limited to 2.0 MB/s, 1 of 100 MB"},
      {flowing, 0, true, "paused, 2 of 100 MB"},
      {flowing, limit, true, "paused, 2 of 100 MB"},
      {starting, 0, true, "paused, 1 of 100 MB"},
      {empty, 0, true, "paused"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TransferText(c.estimate, c.limit, c.paused), c.text) << c.limit << " " << c.paused;
  }
}
