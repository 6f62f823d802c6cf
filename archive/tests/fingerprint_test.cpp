/*
 * Tests file fingerprints: Adler-32 over whole files and byte ranges, and fingerprints of plain
 * files. It also covers a registry cache of media checksums keyed by file name, and archive
 * fingerprints built from the header plus per-name invalid marks. The fixture opens a
 * SQLite-backed registry in a temporary folder and wraps it in a ScopedRegistry; the tests'
 * platform::Reg() calls then act on it. It creates the two mark keys and puts their handles into
 * the FingerprintStores that ComputeFingerprint receives. A fault-injecting file system checks
 * when a broken archive is deleted.
 */
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/FileFingerprint.h"
#include "archive/Fingerprint.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/TempDir.h"

namespace {

// Reference Adler-32 from zlib, which the file checksums under test must match.
uint32_t ZlibAdler(const std::string& data) {
  return adler32(1, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
}

// Seeding with the size gives each size the same content on every run.
std::string RandomBytes(size_t size) {
  std::mt19937 random(static_cast<unsigned>(size));
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The real registry in a temporary database, with the two mark keys open and
// handed to the fingerprints.
class FingerprintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry = platform::OpenSqliteRegistry(dir / "registry.db");
    ASSERT_TRUE(registry);
    scoped = std::make_unique<platform::ScopedRegistry>(*registry);
    const std::string options = "Software\\OstrendINT\\US\\PatcherOption\\";
    // Both keys need query and set rights, because tests write marks and cache texts and read
    // entries back.
    const uint32_t access = platform::kKeyQueryValue | platform::kKeySetValue;
    ASSERT_EQ(platform::Reg().CreateKey(platform::kHkeyCurrentUser, options + "MARK_INVALID", access, &invalidKey),
              platform::kErrorSuccess);
    ASSERT_EQ(platform::Reg().CreateKey(platform::kHkeyCurrentUser, options + "MARK_AUX_CHECKED", access, &cacheKey),
              platform::kErrorSuccess);
    stores.invalidMarks = invalidKey;
    stores.cacheMarks = cacheKey;
  }
  // Keys are closed while the scoped registry still exists; only then is the scope dropped.
  void TearDown() override {
    if (invalidKey) platform::Reg().CloseKey(invalidKey);
    if (cacheKey) platform::Reg().CloseKey(cacheKey);
    scoped.reset();
  }

  void SetMark(const std::string& name, uint32_t value) {
    // Invalid marks are four-byte DWORD values named after the file.
    platform::Reg().SetValue(invalidKey, name, platform::kRegDword, &value, 4);
  }
  void SetCacheText(const std::string& name, const std::string& text) {
    // The stored size includes the terminating NUL.
    platform::Reg().SetValue(cacheKey, name, platform::kRegSz, text.c_str(), static_cast<uint32_t>(text.size() + 1));
  }
  std::string CacheText(const std::string& name) {
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (platform::Reg().QueryValue(cacheKey, name, &type, &data) != platform::kErrorSuccess) return "<none>";
    return std::string(data.begin(), data.end());
  }
  std::string Write(const std::string& relative, const std::string& content, platform::FileTime time = 0) {
    const std::string path = dir / relative;
    EXPECT_TRUE(testsupport::WriteFile(path, content));
    // A time of 0 leaves the write time as the file system set it.
    if (time) {
      EXPECT_TRUE(platform::Fs().SetLastWriteTime(path, time));
    }
    return path;
  }
  std::string WriteArchiveAt(const std::string& relative, ArchiveVersion version = ArchiveVersion::V06) {
    const std::string path = dir / relative;
    testsupport::WriteFile(path, "");
    // The two entries have file times 0x10 and 0x22, so the header's time sum is 0x32.
    EXPECT_TRUE(WriteArchive(path, version, {{"a", "aaaa", 0x10, 4, 0, ""}, {"b", "bb", 0x22, 2, 0, ""}}));
    return path;
  }

  testsupport::TempDir dir;
  std::unique_ptr<platform::Registry> registry;
  std::unique_ptr<platform::ScopedRegistry> scoped;
  platform::RegKey invalidKey = 0, cacheKey = 0;
  FingerprintStores stores;
};

TEST_F(FingerprintTest, AdlerMatchesZlibAcrossChunkBoundaries) {
  // Sizes sit just below, at and above 4096 and 131072, plus a large odd size, so reads cross
  // chunk boundaries.
  for (size_t size : {0u, 1u, 4095u, 4096u, 4097u, 131071u, 131072u, 131073u, 1000003u}) {
    const std::string data = RandomBytes(size);
    int32_t length = -1;
    EXPECT_EQ(AdlerOfFile(Write("f.bin", data), &length), ZlibAdler(data)) << size;
    EXPECT_EQ(length, static_cast<int32_t>(size));
  }
  int32_t untouched = 77;
  // A missing file gives 0 and leaves the length output untouched; an empty path gives 0 too.
  EXPECT_EQ(AdlerOfFile(dir / "missing.bin", &untouched), 0u);
  EXPECT_EQ(untouched, 77);
  EXPECT_EQ(AdlerOfFile(""), 0u);
}

TEST_F(FingerprintTest, AdlerOfRange) {
  const std::string data = RandomBytes(10000);
  std::unique_ptr<platform::File> file = platform::Fs().Open(Write("r.bin", data), platform::OpenMode::Read);
  ASSERT_TRUE(file);
  // With the flag true the file is left at the range start, 100. With false, the read of bytes
  // 9000 to 10000 leaves it at 10000.
  EXPECT_EQ(AdlerOfRange(file.get(), 100, 5000, true), ZlibAdler(data.substr(100, 5000)));
  EXPECT_EQ(file->Tell(), 100u) << "restored to the offset";
  EXPECT_EQ(AdlerOfRange(file.get(), 9000, 1000, false), ZlibAdler(data.substr(9000)));
  EXPECT_EQ(file->Tell(), 10000u);
  // A zero-length range returns Adler's initial value 1 without moving the file.
  EXPECT_EQ(AdlerOfRange(file.get(), 5, 0, true), 1u);
  EXPECT_EQ(file->Tell(), 10000u) << "length 0 leaves the file alone";
  // 9000 + 1001 runs one byte past the 10000-byte file, so the read is short and the result is 0;
  // a negative offset or a null file also give 0.
  EXPECT_EQ(AdlerOfRange(file.get(), 9000, 1001, true), 0u) << "short read";
  EXPECT_EQ(AdlerOfRange(file.get(), -1, 10, true), 0u);
  EXPECT_EQ(AdlerOfRange(nullptr, 0, 10, true), 0u);
}

TEST_F(FingerprintTest, PlainFiles) {
  // Plain files carry only checksum and length: an empty file gives checksum 1 and length 0. A
  // missing file gives the default fingerprint.
  FileFingerprint empty = ComputeFingerprint(Write("empty.txt", ""), stores);
  EXPECT_EQ(empty, (FileFingerprint{1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ComputeFingerprint(dir / "missing.txt", stores), FileFingerprint{});
  const std::string data = RandomBytes(5000);
  EXPECT_EQ(ComputeFingerprint(Write("data/x.dll", data), stores),
            (FileFingerprint{ZlibAdler(data), 5000, 0, 0, 0, 0}));
}

TEST_F(FingerprintTest, MediaCache) {
  const platform::FileTime time = 0x01D9A1B2C3D4E5F6ull;
  const std::string path = Write("movie/intro.ogg", "first content", time);
  const FileFingerprint first = ComputeFingerprint(path, stores);
  EXPECT_EQ(first, (FileFingerprint{ZlibAdler("first content"), 13, 0, 0, 0, 0}));
  char expected[40];
  // The cache text is four eight-digit hex fields: length, low half of the file time, high half,
  // checksum. Length 13 gives 0000000d, and the time 0x01D9A1B2C3D4E5F6 splits into c3d4e5f6 and
  // then 01d9a1b2.
  std::snprintf(expected, sizeof expected, "%08x%08x%08x%08x", 13u, 0xC3D4E5F6u, 0x01D9A1B2u,
                ZlibAdler("first content"));
  EXPECT_EQ(CacheText("intro.ogg"), std::string(expected) + '\0');

  // Same length and time: the cached checksum stands, the content is not read.
  SetCacheText("intro.ogg", "0000000dc3d4e5f601d9a1b2cafef00d");
  // Length and both time halves match the file, so the checksum field of the cached text is
  // returned as is.
  EXPECT_EQ(ComputeFingerprint(path, stores).checksum, 0xCAFEF00Du);
  uint32_t length = 0, low = 0, high = 0, checksum = 0;
  ASSERT_TRUE(ReadCheckedEntry(stores.cacheMarks, path, &length, &low, &high, &checksum));
  EXPECT_EQ(length, 13u);
  EXPECT_EQ(low, 0xC3D4E5F6u);
  EXPECT_EQ(high, 0x01D9A1B2u);

  // New content and time: hashed again and the entry rewritten.
  Write("movie/intro.ogg", "second content", time + 10000000);
  EXPECT_EQ(ComputeFingerprint(path, stores).checksum, ZlibAdler("second content"));
  ASSERT_TRUE(ReadCheckedEntry(stores.cacheMarks, path, &length, &low, &high, &checksum));
  EXPECT_EQ(checksum, ZlibAdler("second content"));
  EXPECT_EQ(length, 14u);

  // Malformed entries are ignored.
  for (const std::string& text : {std::string(31, '0'), std::string(33, '0'), std::string("")}) {
    SetCacheText("intro.ogg", text);
    EXPECT_FALSE(ReadCheckedEntry(stores.cacheMarks, path, &length, &low, &high, &checksum)) << text.size();
    EXPECT_EQ(ComputeFingerprint(path, stores).checksum, ZlibAdler("second content"));
  }
  const uint32_t number = 5;
  // A value stored as a DWORD instead of text is rejected as well.
  platform::Reg().SetValue(cacheKey, "intro.ogg", platform::kRegDword, &number, 4);
  EXPECT_FALSE(ReadCheckedEntry(stores.cacheMarks, path, &length, &low, &high, &checksum));
}

TEST_F(FingerprintTest, OnlyTheThreeLowerCaseExtensionsAreCached) {
  // Only .avi, .swf and .ogg, in lower case, get cache entries.
  for (const char* name : {"a.avi", "b.swf", "c.ogg"}) {
    ComputeFingerprint(Write(name, "x", 0x01D9000000000000ull), stores);
    EXPECT_NE(CacheText(name), "<none>") << name;
  }
  for (const char* name : {"d.OGG", "e.mp3", "f.Avi"}) {
    const std::string path = Write(name, "y", 0x01D9000000000000ull);
    // For other extensions a cache entry with matching length and time is ignored, and the content
    // is hashed.
    SetCacheText(name, "00000001000000000001d900deadbeef");
    EXPECT_EQ(ComputeFingerprint(path, stores).checksum, ZlibAdler("y")) << name;
  }
}

TEST_F(FingerprintTest, StoresThatAreNotOpen) {
  // Default stores hold no open keys: hashing still works, but recording, reading and clearing all
  // return false.
  stores = FingerprintStores{};
  const std::string path = Write("n.ogg", "content", 0x01D9000000000000ull);
  EXPECT_EQ(ComputeFingerprint(path, stores).checksum, ZlibAdler("content"));
  EXPECT_FALSE(RecordChecked(stores.cacheMarks, path, 1, 2, 3, 4));
  uint32_t a, b, c, d;
  EXPECT_FALSE(ReadCheckedEntry(stores.cacheMarks, path, &a, &b, &c, &d));
  EXPECT_FALSE(ClearInvalidMark(stores.invalidMarks, path));
}

TEST_F(FingerprintTest, Archives) {
  const std::string path = WriteArchiveAt("data/Script.vek");
  const FileFingerprint clean = ComputeFingerprint(path, stores);
  const std::string bytes = testsupport::ReadFile(path);
  const ArchiveHeader header = DecodeHeader(reinterpret_cast<const uint8_t*>(bytes.data()));
  // An archive's fingerprint takes the table checksum from the header, the file length, and the
  // entries' time sum 0x32. It also holds the table size and the entry count 2, and it is not
  // marked invalid.
  EXPECT_EQ(clean, (FileFingerprint{header.tableChecksum, static_cast<int32_t>(bytes.size()), 0x32,
                                    static_cast<int32_t>(header.tableSize), 2, 0}));

  // A mark makes a clean archive invalid; the mark is shared by name across folders.
  const std::string other = WriteArchiveAt("other/script.VEK");
  // Marks are looked up by file name alone, so any folder holding a file of that name is affected.
  // The value 7 also counts as invalid.
  SetMark("Script.vek", 1);
  EXPECT_EQ(ComputeFingerprint(path, stores).invalid, 1);
  SetMark("script.VEK", 7);
  EXPECT_EQ(ComputeFingerprint(other, stores).invalid, 1);
  // ClearInvalidMark reduces the path to its name, so a path through another folder with a
  // backslash still clears the mark on "Script.vek".
  EXPECT_TRUE(ClearInvalidMark(stores.invalidMarks, dir / "elsewhere\\Script.vek"));
  EXPECT_EQ(ComputeFingerprint(path, stores), clean);
  const char text[] = "1";
  platform::Reg().SetValue(invalidKey, "Script.vek", platform::kRegSz, text, 2);
  EXPECT_EQ(ComputeFingerprint(path, stores).invalid, 0) << "a mark stored as text counts as absent";
}

// After one header byte is changed, the archive is marked invalid, yet fileTime still reports the
// entries' own sum 0x32 and the count stays 2.
TEST_F(FingerprintTest, ArchiveWithStaleFileTimeSum) {
  const std::string path = WriteArchiveAt("stale.vek");
  std::string bytes = testsupport::ReadFile(path);
  bytes[60] = 0x01;
  testsupport::WriteFile(path, bytes);
  const FileFingerprint print = ComputeFingerprint(path, stores);
  EXPECT_EQ(print.invalid, 1);
  EXPECT_EQ(print.fileTime, 0x32u);
  EXPECT_EQ(print.checksumCount, 2);
}

// An archive that does not open is invalid, all zero. It is deleted (even
// read-only) only when it was read and is no archive; one that could not be
// opened or read is left as it is: the comparison never destroys what a
// passing fault kept it from reading.
TEST_F(FingerprintTest, AnArchiveIsDeletedOnlyWhenItReadsAsNoArchive) {
  // While scoped, Fs() calls go through the fault file system, so single opens or reads can be
  // made to fail.
  testsupport::FaultFileSystem faults;
  platform::ScopedFileSystem scoped(faults);
  const struct {
    const char* what;
    std::function<void(const std::string& path)> spoil;
    bool deleted;
  } cases[] = {
      {"an unknown version",
       [](const std::string& path) {
         std::string bytes = testsupport::ReadFile(path);
         bytes[4] = '?';
         testsupport::WriteFile(path, bytes);
       },
       true},
      {"shorter than its header", [](const std::string& path) { testsupport::WriteFile(path, "VEK"); }, true},
      {"a table beyond its end",
       [](const std::string& path) { testsupport::WriteFile(path, testsupport::ReadFile(path).substr(0, 80)); },
       true},
      {"held by another program", [&](const std::string&) { faults.FailNthOpen(1); }, false},
      {"a failing read", [&](const std::string&) { faults.FailNthRead(1); }, false},
      {"a named pipe",
       [](const std::string& path) {
         ::unlink(path.c_str());
         ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = WriteArchiveAt("data/broken.vek");
    c.spoil(path);
    // Every case is made read-only, so a deletion shows it happens despite that attribute.
    ASSERT_TRUE(platform::Fs().SetReadOnly(path, true));
    // Every case gives the same fingerprint: all zero except invalid set to 1.
    EXPECT_EQ(ComputeFingerprint(path, stores), (FileFingerprint{0, 0, 0, 0, 0, 1}));
    // Faults are cleared before lstat and the next case, so pending failures affect neither.
    faults.ClearFaults();
    struct stat st;
    // lstat fails only when the path is gone; lstat examines the path itself, which matters for
    // the named pipe.
    EXPECT_EQ(::lstat(path.c_str(), &st) != 0, c.deleted);
    ::unlink(path.c_str());
  }
  // A missing archive gets the same invalid fingerprint.
  EXPECT_EQ(ComputeFingerprint(dir / "never.vek", stores), (FileFingerprint{0, 0, 0, 0, 0, 1}));
}

TEST(MarkName, FileNameWithoutFolders) {
  // MarkName keeps what follows the last backslash or slash, and a name without folders stays
  // whole.
  EXPECT_EQ(MarkName("data\\a\\Script.vek"), "Script.vek");
  EXPECT_EQ(MarkName("data/a/b.ogg"), "b.ogg");
  EXPECT_EQ(MarkName("plain"), "plain");
}

}  // namespace
