// The digests computed on a thread of their own are those of the bytes passed,
// in order, however the bytes are cut into pieces.
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/FileDigests.h"

namespace {

TEST(HashingThread, SameDigestsAsOnTheCallersThreadForAnyPieces) {
  constexpr size_t kMiB = 1 << 20;
  std::string bytes(11 * kMiB + 5, '\0');  // the last buffer is not full
  uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  CFileHasher direct;
  direct.Update(bytes.data(), bytes.size());
  const FileDigests expected = direct.Final();
  // Pieces that end inside, at and across the thread's buffers, empty ones
  // and one larger than all its buffers together.
  const std::vector<size_t> pieces = {0, 1, kMiB - 2, 1, kMiB, 0, kMiB + 1, 5 * kMiB + 7, 3};
  for (const bool both : {true, false}) {
    DigestKinds kinds;
    kinds.sha1 = both;
    CHashingThread hasher(kinds);
    size_t at = 0;
    for (size_t piece : pieces) {
      hasher.Update(bytes.data() + at, piece);
      at += piece;
    }
    hasher.Update(bytes.data() + at, bytes.size() - at);
    const FileDigests got = hasher.Final();
    EXPECT_EQ(got.sha256, expected.sha256);
    EXPECT_EQ(got.sha1Report, both ? expected.sha1Report : "");
  }
  // Ended before its Final, with bytes still waiting: nothing hangs.
  CHashingThread dropped(DigestKinds{});
  dropped.Update(bytes.data(), bytes.size());
}

}  // namespace
