// Whether this build carries the settings that tests serving releases on
// loopback need: the download host 127.0.0.1 (which also lets a test name the
// port at run time, tests/support/TestPort.h) and the test key. A build with the publisher's settings builds the same tests; they
// skip, saying why, instead of failing or waiting for a host they cannot reach.
#pragma once
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "ostrend/BuildConfig.h"

namespace testsupport {

// What a test needs of the build settings.
inline constexpr unsigned kNeedsLoopbackHost = 1;  // the download host is 127.0.0.1
inline constexpr unsigned kNeedsTestKey = 2;       // releases signed with the test key verify
inline constexpr unsigned kNeedsAll = kNeedsLoopbackHost | kNeedsTestKey;

// "" when the settings are there; otherwise the reason to skip.
inline std::string MissingTestSettings(unsigned needs = kNeedsAll) {
  std::string missing;
  const auto add = [&missing](const std::string& what) { missing += (missing.empty() ? "" : "; ") + what; };
  if ((needs & kNeedsLoopbackHost) && std::string(buildconfig::kDownloadHost) != "127.0.0.1") {
    add(std::string("the download host is ") + buildconfig::kDownloadHost + ", not 127.0.0.1");
  }
  if (needs & kNeedsTestKey) {
    std::ifstream file(OSTREND_SOURCE_DIR "/tests/keys/TEST-ONLY-public.der", std::ios::binary);
    const std::string testKey{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (testKey != std::string(reinterpret_cast<const char*>(buildconfig::kPublicKey), sizeof(buildconfig::kPublicKey))) {
      add("the public key is not the test key");
    }
  }
  if (missing.empty()) return {};
  return "this build is not configured for tests against a loopback server (" + missing +
         "); configure with -DOSTREND_DOWNLOAD_HOST=127.0.0.1 "
         "-DOSTREND_PUBLIC_KEY=<source>/tests/keys/TEST-ONLY-public.der, as scripts/test does";
}

}  // namespace testsupport

// Skips the current test when the build lacks the settings (all of them, or
// the kNeeds... given).
#define OSTREND_SKIP_WITHOUT_TEST_SETTINGS(...)                                                  \
  do {                                                                                           \
    if (const std::string why = testsupport::MissingTestSettings(__VA_ARGS__); !why.empty()) { \
      GTEST_SKIP() << why;                                                                       \
    }                                                                                            \
  } while (0)
