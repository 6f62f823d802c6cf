/*
 * Exercises how CMassFile opens archive files. Each case builds a sample with ComposeArchive,
 * damages it in one chosen way, writes it to a temporary file and reopens it. The checks cover
 * whether OpenLocal succeeds, whether it reports that the file needs repair, and which entries,
 * sums and checksum it then holds. PutU32 and GetU32 patch and read little-endian 32-bit header
 * fields at fixed offsets. Other tests cover VerifyEntries over the stored bytes, what Close
 * resets, and the extension rule of IsArchivePath.
 */
#include <array>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <initializer_list>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/MassFile.h"
#include "tests/support/TempDir.h"

namespace {

// Writes the lowest byte first, so 0x01020304 lands as 04 03 02 01; bytes must already reach at +
// 4, because the string is not grown.
void PutU32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// Walks from at + 3 down to at, shifting earlier bytes up, so it reads back exactly what PutU32
// wrote.
uint32_t GetU32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// The third fields 10, 20 and 30 add up to 60, the file-time sum the repair tests expect.
std::string Sample(ArchiveVersion version = ArchiveVersion::V05) {
  return ComposeArchive(version, {{"one.dat", "first entry", 10, 11, 0, "a"},
                                  {"two.dat", "second", 20, 6, 0, "b"},
                                  {"three.dat", "third!", 30, 6, 0, "c"}});
}

// A V.0.3 archive whose table is the given text, with a consistent header.
std::string PlainArchive(const std::string& table, uint32_t entryCount, const std::string& data = "") {
  ArchiveHeader header;
  header.magic = MagicField(ArchiveVersion::V03);
  header.entryCount = entryCount;
  header.tableSize = static_cast<uint32_t>(table.size());
  // zlib's adler32 starts from 1, its initial value, so the header carries the checksum a reader
  // computes over the same table text.
  header.tableChecksum = adler32(1, reinterpret_cast<const Bytef*>(table.data()), static_cast<uInt>(table.size()));
  const auto head = EncodeHeader(header);
  return std::string(head.begin(), head.end()) + table + data;
}

// Write always uses the name a.vek, so each call replaces the file left by the previous one.
class MassFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& bytes) {
    const std::string path = dir / "a.vek";
    EXPECT_TRUE(testsupport::WriteFile(path, bytes));
    return path;
  }
  testsupport::TempDir dir;
};

// The cases patch header offset 64 (table checksum), 52 (entry count) and 60 (file-time sum), or
// change the file length by one byte.
TEST_F(MassFileTest, DamagedHeadersOpenButNeedRepair) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    // Marks the case whose damage is the stored sum itself.
    bool fileTimeRecomputed;
  } cases[] = {
      {"wrong table checksum", [](std::string& b) { PutU32(b, 64, GetU32(b, 64) ^ 1); }, false},
      {"one byte too long", [](std::string& b) { b += 'x'; }, false},
      {"one byte too short", [](std::string& b) { b.pop_back(); }, false},
      {"stale entry count", [](std::string& b) { PutU32(b, 52, 2); }, false},
      {"stale file-time sum", [](std::string& b) { PutU32(b, 60, 59); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = Sample();
    // Taken before the damage, so the comparison below shows that tableChecksum holds the checksum
    // computed over the table, not the header's damaged value.
    const uint32_t goodChecksum = GetU32(bytes, 64);
    c.damage(bytes);
    CMassFile archive;
    bool needsRepair = false;
    ASSERT_TRUE(archive.OpenLocal(Write(bytes), &needsRepair));
    EXPECT_TRUE(needsRepair);
    EXPECT_EQ(archive.entries.size(), 3u);
    EXPECT_EQ(archive.tableChecksum, goodChecksum) << "holds the computed checksum";
    EXPECT_EQ(archive.fileTimeSum, 60u);
    EXPECT_EQ(archive.FileTimeSum(), 60u);
    if (c.fileTimeRecomputed) {
      // Confirms the written bytes still carry 59, so the 60 reported above came from the entries.
      EXPECT_EQ(GetU32(bytes, 60), 59u);
    }
    // Without a flag to set, the same archive still opens.
    CMassFile again;
    EXPECT_TRUE(again.OpenLocal(dir / "a.vek"));
  }
}

TEST_F(MassFileTest, UnreadableArchivesDoNotOpen) {
  const std::string good = Sample();
  std::string unknown = good;
  // Copies 25 bytes, the text plus its terminating NUL, over the start of the header.
  std::memcpy(&unknown[0], "TEV TEAM MASSFILE V.0.5.", 25);
  std::string noTable = good.substr(0, kArchiveHeaderSize);
  // Keeps only the header and declares a table of size 0.
  PutU32(noTable, 68, 0);
  std::string tableBeyondEnd = good;
  PutU32(tableBeyondEnd, 68, 0x7fffffff);
  std::string hugeTable = good;
  // With the top bit set, this size is negative when read as a signed 32-bit value.
  PutU32(hugeTable, 68, 0x80000000u);
  std::string shortBlowfish = ComposeArchive(ArchiveVersion::V05, {});
  shortBlowfish = shortBlowfish.substr(0, kArchiveHeaderSize) + "<Fi";
  // Three table bytes remain after the header, and the header declares exactly those three.
  PutU32(shortBlowfish, 68, 3);
  std::string garbled = good;
  garbled[kArchiveHeaderSize + 3] ^= 0x55;  // deciphers to noise

  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"71 bytes", good.substr(0, 71)},
      {"header cut inside the sums", good.substr(0, 64)},
      {"unknown version", unknown},
      {"table size 0", noTable},
      {"table past the end", tableBeyondEnd},
      {"table size negative", hugeTable},
      {"Blowfish table under 8 bytes", shortBlowfish},
      {"table that does not parse", garbled},
      {"plain table that does not parse", PlainArchive("<?xml version=\"1.0\"?><Files>", 0)},
  };
  for (const Case& c : cases) {
    CMassFile archive;
    // Starts as true, so the check below shows that a failed open clears the flag.
    bool needsRepair = true;
    EXPECT_FALSE(archive.OpenLocal(Write(c.bytes), &needsRepair)) << c.what;
    EXPECT_FALSE(needsRepair) << c.what;
    EXPECT_TRUE(archive.entries.empty()) << c.what;
    archive.Close();
  }
  CMassFile missing;
  EXPECT_FALSE(missing.OpenLocal(dir / "missing.vek"));
}

TEST_F(MassFileTest, RootOtherThanFiles) {
  const std::string table = "<?xml version=\"1.0\"?><Archive><File Name=\"a\" CompressedSize=\"0\"/></Archive>";
  CMassFile archive;
  bool needsRepair = true;
  ASSERT_TRUE(archive.OpenLocal(Write(PlainArchive(table, 0)), &needsRepair));
  EXPECT_TRUE(archive.entries.empty());
  // Both opens use the same table with a root other than Files; only the declared entry count
  // changes, from 0 to 1.
  EXPECT_FALSE(needsRepair) << "header says 0 entries and the file ends at the table";
  ASSERT_TRUE(archive.OpenLocal(Write(PlainArchive(table, 1)), &needsRepair));
  EXPECT_TRUE(needsRepair);
}

TEST_F(MassFileTest, VerifyEntriesFindsAFlippedByte) {
  std::string bytes = Sample();
  CMassFile archive;
  ASSERT_TRUE(archive.OpenLocal(Write(bytes)));
  EXPECT_TRUE(archive.VerifyEntries());
  // Changes the final stored byte while leaving the table unchanged.
  bytes.back() ^= 1;
  ASSERT_TRUE(archive.OpenLocal(Write(bytes)));
  EXPECT_FALSE(archive.VerifyEntries());
  archive.Close();
  EXPECT_FALSE(archive.VerifyEntries()) << "no open file";

  // Entry bounds that lie outside the file fail without reading elsewhere.
  const std::string data = "abcd";
  // This is the correct checksum of the four data bytes, so only the out-of-range sizes below can
  // make verification fail.
  const uint32_t sum = adler32(1, reinterpret_cast<const Bytef*>(data.data()), 4);
  char checksum[16];
  std::snprintf(checksum, sizeof checksum, "%x", sum);
  // Each size is either negative, one past the 4 data bytes, or the largest signed 32-bit value.
  for (const char* size : {"-4", "5", "2147483647"}) {
    const std::string table = std::string("<?xml version=\"1.0\"?><Files><File Name=\"a\" CompressedSize=\"") + size +
                              "\" Checksum=\"" + checksum + "\"/></Files>";
    ASSERT_TRUE(archive.OpenLocal(Write(PlainArchive(table, 1, data))));
    EXPECT_FALSE(archive.VerifyEntries()) << size;
  }
}

TEST_F(MassFileTest, CloseKeepsMagic) {
  CMassFile archive;
  ASSERT_TRUE(archive.OpenLocal(Write(Sample(ArchiveVersion::V07))));
  archive.Close();
  EXPECT_FALSE(archive.file);
  EXPECT_TRUE(archive.entries.empty());
  // The four counters are checked together as one sum.
  EXPECT_EQ(archive.fileTimeSum + archive.tableChecksum + archive.tableSize + archive.length, 0u);
  // The magic read at open survives Close.
  EXPECT_STREQ(archive.magic.data(), "TEV MASSFILE V.0.7.");
  EXPECT_EQ(archive.FileTimeSum(), 0u);
}

TEST(IsArchivePath, ExtensionRule) {
  struct Case {
    const char* path;
    bool archive;
  } cases[] = {
      {"data\\script.vek", true}, {"DATA\\SCRIPT.VEK", true}, {"a/b.Vek", true},        {".vek", true},
      {"script.vek.bak", false},  {"script.vekx", false},     {"data.vek\\file", false}, {"", false},
      {"vek", false},
  };
  // Only a case-insensitive ".vek" suffix on the final path component counts; a bare ".vek"
  // passes, while "vek" without the dot and ".vek" inside a directory name do not.
  for (const Case& c : cases) EXPECT_EQ(CMassFile::IsArchivePath(c.path), c.archive) << c.path;
}

}  // namespace
