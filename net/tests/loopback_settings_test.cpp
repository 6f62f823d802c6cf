// What a build for a loopback download host takes from its environment: the
// port, and waits that only ever shorten.
#include <gtest/gtest.h>
#include <initializer_list>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "net/LoopbackSettings.h"
#include "ostrend/BuildConfig.h"
#include "tests/support/TestSettings.h"

namespace {

class LoopbackSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips unless the test settings provide a loopback host.
    OSTREND_SKIP_WITHOUT_TEST_SETTINGS(testsupport::kNeedsLoopbackHost);
    // Any values already in the environment are saved and cleared, so each test starts from the
    // built-in defaults; TearDown puts them back.
    for (const char* name : {"OSTREND_TEST_HTTP_PORT", "OSTREND_TEST_NET_LIMITS"}) {
      if (const char* value = getenv(name)) saved.emplace_back(name, value);
      unsetenv(name);
    }
  }
  void TearDown() override {
    // Unsetting first leaves absent any variable that was absent before the test.
    unsetenv("OSTREND_TEST_HTTP_PORT");
    unsetenv("OSTREND_TEST_NET_LIMITS");
    for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(LoopbackSettings, ThePortIsTheBuiltOneUnlessAValidOneIsNamed) {
  EXPECT_EQ(net::ServerPort(), buildconfig::kHttpPort);
  // Only fully numeric text from 1 to 65535 is used; zero, overflow, trailing letters, empty text
  // and a minus sign all fall back to the built port.
  const std::pair<const char*, uint16_t> cases[] = {
      {"18080", 18080}, {"1", 1}, {"65535", 65535}, {"0", buildconfig::kHttpPort},
      {"65536", buildconfig::kHttpPort}, {"80x", buildconfig::kHttpPort}, {"", buildconfig::kHttpPort},
      {"-1", buildconfig::kHttpPort},
  };
  for (const auto& [text, port] : cases) {
    setenv("OSTREND_TEST_HTTP_PORT", text, 1);
    EXPECT_EQ(net::ServerPort(), port) << text;
  }
}

TEST_F(LoopbackSettings, WaitsOnlyEverShorten) {
  EXPECT_EQ(net::ShortenedWaitMs("retry", 128), 128u);
  // The list holds comma-separated name=value pairs, and each is looked up by its whole name.
  setenv("OSTREND_TEST_NET_LIMITS", "head=5,retry=20,retrymax=99999,stall=x", 1);
  EXPECT_EQ(net::ShortenedWaitMs("retry", 128), 20u);
  EXPECT_EQ(net::ShortenedWaitMs("retrymax", 6000), 6000u);  // longer: ignored
  EXPECT_EQ(net::ShortenedWaitMs("stall", 6000), 6000u);     // not a number
  EXPECT_EQ(net::ShortenedWaitMs("re", 6000), 6000u);        // names match whole
  setenv("OSTREND_TEST_NET_LIMITS", "retry=-5,retrymax=0", 1);
  // A negative value is ignored, while 0 counts because it is shorter.
  EXPECT_EQ(net::ShortenedWaitMs("retry", 128), 128u);
  EXPECT_EQ(net::ShortenedWaitMs("retrymax", 6000), 0u);
}

}  // namespace
