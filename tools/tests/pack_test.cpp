// ostrend-publish pack and inspect on real folders and archives.
#include <array>
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>

#include <sstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/MassFile.h"
#include "platform/FileSystem.h"
#include "tests/support/TempDir.h"
#include "tools/Publish.h"
#include "tools/tests/PublishRun.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

using publishtest::Outcome;
using publishtest::Publish;

// 2021-01-01 00:00:00 UTC as a stored file time, and in Unix seconds.
constexpr platform::FileTime kWriteTime = (1609459200ull + 11644473600ull) * 10000000ull;
// Entries are expected to carry the write time in Unix seconds, while SetUp stamps each source
// file with kWriteTime. The two are the same instant, so an exact match shows that the packer
// converts the stored file time to seconds.
constexpr uint32_t kUnixTime = 1609459200u;

// Before each test, writes the three source files under dir/src and sets each one's write time to
// kWriteTime. The file times of the archive entries are then known in advance for every version.
class PackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The set covers three cases: a name holding "&", a body long enough to span a visible offset,
    // and an empty file two folders deep.
    for (const auto& [name, content] : files) {
      ASSERT_TRUE(WriteFile(dir / ("src/" + name), content));
      ASSERT_TRUE(platform::Fs().SetLastWriteTime(dir / ("src/" + name), kWriteTime));
    }
  }
  testsupport::TempDir dir;
  std::vector<std::pair<std::string, std::string>> files{
      {"a.txt", "hello"}, {"Data/x&y.bin", std::string(9000, 'x')}, {"Data/deep/empty", ""}};
};

TEST_F(PackTest, EveryVersionReadsBackWithOneEntryPerFile) {
  for (const char* version : {"0.3", "0.4", "0.5", "0.6", "0.7"}) {
    SCOPED_TRACE(version);
    const std::string out = dir / (std::string("v") + version + ".vek");
    const Outcome run = Publish({"pack", "--version", version, dir / "src", out});
    ASSERT_EQ(run.status, 0) << run.err;
    CMassFile archive;
    // The flag starts out true, so the check below only passes if OpenLocal itself reports that no
    // repair is needed.
    bool needsRepair = true;
    ASSERT_TRUE(archive.OpenLocal(out, &needsRepair));
    EXPECT_FALSE(needsRepair);
    EXPECT_TRUE(archive.VerifyEntries());
    // The magic ends in the version and a dot, as in "TEV MASSFILE V.0.7.". For "0.7" the last
    // four characters are "0.7.", which is the version plus ".".
    const std::string magic = archive.magic.data();
    EXPECT_EQ(magic.substr(magic.size() - 4), std::string(version) + ".");
    ASSERT_EQ(archive.entries.size(), 3u);
    // Byte order of the relative names, "\" between folders.
    EXPECT_EQ(archive.entries[0].name, "Data\\deep\\empty");
    EXPECT_EQ(archive.entries[1].name, "Data\\x&y.bin");
    EXPECT_EQ(archive.entries[2].name, "a.txt");
    for (const MassFileEntry& entry : archive.entries) {
      // Each entry is stored as is: its stored size equals its size and its algorithm is 0.
      EXPECT_EQ(entry.size, entry.compressedSize);
      EXPECT_EQ(entry.algorithm, 0);
      EXPECT_EQ(entry.fileTime, kUnixTime);
    }
    EXPECT_EQ(archive.entries[1].size, 9000);
    // Reading 9000 bytes at the entry's listed offset in the raw file must give the body back
    // unchanged, which shows the offset points at the stored bytes.
    EXPECT_EQ(ReadFile(out).substr(static_cast<size_t>(archive.entries[1].offset), 9000), std::string(9000, 'x'));
  }
  // "0.8" is refused as a usage error (status 2), while a missing source folder is a plain failure
  // (status 1).
  EXPECT_EQ(Publish({"pack", "--version", "0.8", dir / "src", dir / "x.vek"}).status, 2);
  EXPECT_EQ(Publish({"pack", "--version", "0.5", dir / "missing", dir / "x.vek"}).status, 1);
}

TEST_F(PackTest, InspectShowsEntriesAndDamage) {
  const std::string out = dir / "a.vek";
  ASSERT_EQ(Publish({"pack", "--version", "0.7", dir / "src", out}).status, 0);
  Outcome run = Publish({"inspect", out});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("version: TEV MASSFILE V.0.7."), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("header: entries 3,"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("stored 9000, checksum"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("name Data\\x&y.bin\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("needs repair: no\nstored bytes: all match\n"), std::string::npos) << run.out;

  // One stored byte flipped, and one byte more than the table accounts for.
  std::string bytes = ReadFile(out);
  bytes[bytes.size() - 6] ^= 1;
  ASSERT_TRUE(WriteFile(out, bytes + "!"));
  run = Publish({"inspect", out});
  // Damage does not change the exit status: inspect reports it in its output and still exits 0.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("(mismatch)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("needs repair: yes\nstored bytes: some do not match\n"), std::string::npos) << run.out;

  // A file too short to be an archive is the case in which inspect itself fails.
  ASSERT_TRUE(WriteFile(out, "short"));
  EXPECT_EQ(Publish({"inspect", out}).status, 1);
}

}  // namespace
