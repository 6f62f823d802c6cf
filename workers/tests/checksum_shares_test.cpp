// How the listed files are dealt out to the checksum workers.
#include <cstdint>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <initializer_list>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "archive/FileFingerprint.h"
#include "workers/CompareFiles.h"

namespace {

// Sets only the checksum and the size. The size is signed, so passing -1 tests how the dealing
// reads it as unsigned.
FileFingerprint Plain(uint32_t checksum, int32_t size) {
  FileFingerprint print;
  print.checksum = checksum;
  print.size = size;
  return print;
}

// Returns the map's keys in its iteration order, the order a single share is expected to keep.
std::vector<std::string> Keys(const FingerprintMap& map) {
  std::vector<std::string> keys;
  for (const auto& entry : map) keys.push_back(entry.first);
  return keys;
}

TEST(ChecksumShares, WorkerCountAndDealing) {
  struct Case {
    unsigned processors;
    unsigned workers;
  };
  // The expected counts are half the processors, rounded down, with a minimum of one: 0 to 3 give
  // 1, 4 and 5 give 2, 8 and 9 give 4.
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{4, 2}, Case{5, 2}, Case{8, 4},
                       Case{9, 4}}) {
    EXPECT_EQ(ChecksumWorkerCount(c.processors), c.workers) << c.processors << " processors";
  }

  // Ten entries f0 .. f9 in key order; f9 has a size that only fits unsigned.
  FingerprintMap files;
  for (int k = 0; k < 10; ++k) files["f" + std::to_string(k)] = Plain(0, k == 9 ? -1 : 100 + k);
  uint64_t total = 0;
  // Entries are dealt in turn, so entry k goes to share k mod 4: f1, f5 and f9 land in share 1,
  // and share 3 gets only two entries.
  const std::vector<ChecksumShare> shares = DealEntries(files, 4, &total);
  ASSERT_EQ(shares.size(), 4u);
  EXPECT_EQ(shares[0].names, (std::vector<std::string_view>{"f0", "f4", "f8"}));
  EXPECT_EQ(shares[1].names, (std::vector<std::string_view>{"f1", "f5", "f9"}));
  EXPECT_EQ(shares[3].names, (std::vector<std::string_view>{"f3", "f7"}));
  // Each weight is the size read as uint32_t, so f9's -1 becomes 0xFFFFFFFF.
  EXPECT_EQ(shares[1].weights, (std::vector<uint32_t>{101, 105, 0xFFFFFFFFu}));
  // The total adds 100 to 108 (900 + 36) and 0xFFFFFFFF in 64 bits, so the sum does not wrap.
  EXPECT_EQ(total, 100u * 9 + 36 + 0xFFFFFFFFull);

  // With one share, every name goes to it in map order, and a null total pointer is accepted.
  const std::vector<ChecksumShare> one = DealEntries(files, 1, nullptr);
  ASSERT_EQ(one.size(), 1u);
  const std::vector<std::string> keys = Keys(files);
  EXPECT_EQ(one[0].names, std::vector<std::string_view>(keys.begin(), keys.end()));
}

TEST(ChecksumShares, BaseFolderGetsOneTrailingSeparator) {
  // An empty folder stays empty. A folder with no trailing separator gets "\" added, even when it
  // is written with "/". A folder that already ends in "\" or "/" is left unchanged.
  for (const auto& [given, used] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"/games/ostrend", "/games/ostrend\\"}, {"C:\\ostrend\\", "C:\\ostrend\\"}, {"/x/", "/x/"}}) {
    EXPECT_EQ(WithTrailingSeparator(given), used) << given;
  }
}

}  // namespace
