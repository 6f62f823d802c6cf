// SHA-256 of files and the check of a written file against its listed digest.
#include <gtest/gtest.h>

#include <string>

#include "archive/StrongDigest.h"
#include "tests/support/TempDir.h"

using testsupport::TempDir;
using testsupport::WriteFile;

TEST(StrongDigest, FileSha256MatchesKnownVectors) {
  TempDir dir;
  struct Case {
    std::string content;
    const char* sha256;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Longer than one read block, so the blocks are chained.
      {std::string(3 << 20, 'a'), nullptr},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFile(dir / "f", c.content));
    std::string digest;
    ASSERT_TRUE(FileSha256(dir / "f", &digest));
    ASSERT_EQ(digest.size(), kSha256Length);
    if (c.sha256) {
      EXPECT_EQ(HexText(digest), c.sha256);
    }
  }
  // The 3 MiB file differs from one a byte shorter.
  std::string full, shorter;
  ASSERT_TRUE(FileSha256(dir / "f", &full));
  ASSERT_TRUE(WriteFile(dir / "f", std::string((3 << 20) - 1, 'a')));
  ASSERT_TRUE(FileSha256(dir / "f", &shorter));
  EXPECT_NE(full, shorter);
  std::string none;
  EXPECT_FALSE(FileSha256(dir / "missing", &none));
}

TEST(StrongDigest, WrittenFileMustMatchItsListedDigest) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "a.txt", "abc"));
  std::string abc;
  ASSERT_TRUE(ParseHexText("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", &abc));
  const StrongDigestMap digests{{"data\\a.txt", abc}, {"data\\b.txt", std::string(32, '\0')}};
  EXPECT_TRUE(MatchesStrongDigest(nullptr, dir / "a.txt", "data\\a.txt"));  // no manifest: no check
  EXPECT_TRUE(MatchesStrongDigest(&digests, dir / "a.txt", "data\\a.txt"));
  EXPECT_FALSE(MatchesStrongDigest(&digests, dir / "a.txt", "data\\b.txt"));
  EXPECT_FALSE(MatchesStrongDigest(&digests, dir / "a.txt", "data\\c.txt"));  // not listed
  EXPECT_FALSE(MatchesStrongDigest(&digests, dir / "gone.txt", "data\\a.txt"));
  std::string bytes;
  EXPECT_FALSE(ParseHexText("abc", &bytes));
  EXPECT_FALSE(ParseHexText("zz", &bytes));
}
