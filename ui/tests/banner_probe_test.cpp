// The banner probe's decision, without threads or sockets: how many tries, the
// waits between them, what ends it early.
#include <cstdint>
#include <gtest/gtest.h>

#include <string>
#include <ostream>
#include <vector>

#include "ui/gtk/BannerProbe.h"

namespace {

struct ProbeCase {
  const char* name;
  std::string url;
  int succeedOn;    // the try that succeeds (0: none)
  int stopAfter;    // the wait that answers "stopping" (0: none)
  bool shown;
  int tries;
  std::vector<uint32_t> waits;
};

void PrintTo(const ProbeCase& c, std::ostream* out) { *out << c.name; }

class BannerProbeDecision : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(BannerProbeDecision, TriesWaitsAndAnswers) {
  const ProbeCase& c = GetParam();
  int tries = 0;
  std::vector<uint32_t> waits;
  const bool shown = bannerprobe::Decide(
      c.url, [&] { return ++tries == c.succeedOn; },
      [&](uint32_t ms) {
        waits.push_back(ms);
        return static_cast<int>(waits.size()) != c.stopAfter;
      });
  EXPECT_EQ(shown, c.shown);
  EXPECT_EQ(tries, c.tries);
  EXPECT_EQ(waits, c.waits);
}

const std::string kPage = "http://127.0.0.1/Ostrend/Launcher/LIVE/en/index.html";
const std::vector<uint32_t> kNineWaits(9, 128);

INSTANTIATE_TEST_SUITE_P(
    Cases, BannerProbeDecision,
    ::testing::Values(
        ProbeCase{"FirstTry", kPage, 1, 0, true, 1, {}},
        ProbeCase{"ThirdTry", kPage, 3, 0, true, 3, {128, 128}},
        ProbeCase{"TenthTry", kPage, 10, 0, true, 10, kNineWaits},
        // Ten failures, no wait after the last.
        ProbeCase{"NeverAnswers", kPage, 0, 0, false, 10, kNineWaits},
        // An https address is shown untried.
        ProbeCase{"Https", "https://127.0.0.1/Ostrend/Launcher/LIVE/en/index.html", 0, 0, true, 0, {}},
        // Stopping (the window closing, or the probe's time limit) ends it.
        ProbeCase{"StoppedWhileWaiting", kPage, 0, 2, false, 2, {128, 128}}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return info.param.name; });

}  // namespace
