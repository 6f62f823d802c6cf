/*
 * Tests the archive format layer: recognising version magic texts, writing and parsing the XML
 * entry table, and writing then reopening whole archives. Parse and ParseOne hand text straight to
 * ParseTable. The round-trip tests write an archive with WriteArchive and decode its header. They
 * rebuild the expected table text from the items and check how each version stores it: plain, XOR
 * table cipher, or a block cipher that leaves the tail plain. Finally they open the file with
 * CMassFile. The parameterised suite runs each round-trip test once for every known version.
 */
#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <utility>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/MassFile.h"
#include "archive/TableCipher.h"
#include "tests/support/TempDir.h"

namespace {

// Prefix shared by the hand-built tables; StructureRules also uses its length when working out
// expected entry offsets.
const char kDeclaration[] = "<?xml version=\"1.0\"?>";

// A failed parse is reported as a test failure showing the offending text, but whatever entries
// were gathered are still returned.
std::vector<MassFileEntry> Parse(const std::string& text) {
  std::vector<MassFileEntry> entries;
  EXPECT_TRUE(ParseTable(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), &entries))
      << text;
  return entries;
}

// Wraps the attributes in a single File element. Returning a default entry when the count is not
// one makes field checks fail visibly instead of indexing out of range.
MassFileEntry ParseOne(const std::string& attributes) {
  const std::vector<MassFileEntry> entries = Parse(std::string(kDeclaration) + "<Files><File " + attributes + "/></Files>");
  return entries.size() == 1 ? entries[0] : MassFileEntry{};
}

// Spelling, case and the trailing period all matter; every other text, including an empty field,
// maps to Unknown.
TEST(ArchiveVersion, OnlyTheFiveTextsAreKnown) {
  struct Case {
    const char* text;
    ArchiveVersion version;
  } cases[] = {
      {"TEV HB TEAM MASSFILE V.0.3.", ArchiveVersion::V03}, {"TEV HB TEAM MASSFILE V.0.4.", ArchiveVersion::V04},
      {"TEV HB TEAM MASSFILE V.0.5.", ArchiveVersion::V05}, {"TEV MASSFILE V.0.6.", ArchiveVersion::V06},
      {"TEV MASSFILE V.0.7.", ArchiveVersion::V07},         {"TEV TEAM MASSFILE V.0.5.", ArchiveVersion::Unknown},
      {"tev massfile v.0.7.", ArchiveVersion::Unknown},     {"TEV MASSFILE V.0.7", ArchiveVersion::Unknown},
      {"", ArchiveVersion::Unknown},
  };
  for (const Case& c : cases) {
    // Zero-filling the fixed-size field leaves NULs after the copied text, as in a real header
    // slot.
    char field[kArchiveMagicSize] = {};
    std::strcpy(field, c.text);
    EXPECT_EQ(VersionOfMagic(field), c.version) << c.text;
  }
  // A field without its terminating NUL names no version.
  char full[kArchiveMagicSize];
  std::memset(full, 'A', sizeof full);
  EXPECT_EQ(VersionOfMagic(full), ArchiveVersion::Unknown);
}

// The declaration is 21 characters and the empty Files element is 15, so 21 + 15 = 36.
// EmptyArchive expects this same 36-byte table after the header.
TEST(TableText, EmptyTableIsThe36CharacterText) {
  EXPECT_EQ(BuildTableText({}, true), "<?xml version=\"1.0\"?><Files></Files>");
  EXPECT_EQ(BuildTableText({}, true).size(), 36u);
}

// Pins the writer's byte-exact output. Attributes come in a fixed order and all five XML special
// characters in the name are escaped, while the backslash is left alone. Size is printed unsigned,
// so -1 becomes 4294967295. Checksum and FileTime are eight lowercase hex digits, Algorithm is
// signed, and MappedID is written unescaped.
TEST(TableText, WrittenInTheToolsExactForm) {
  MassFileEntry entry;
  entry.name = "a&b<c>\"d'e\\f.dds";
  entry.size = -1;
  entry.compressedSize = 300;
  entry.checksum = 0xABC;
  entry.fileTime = 0x1234ABCD;
  entry.algorithm = -2;
  entry.mappedId = "M&1";
  const std::string withId =
      "<?xml version=\"1.0\"?><Files><File Name=\"a&amp;b&lt;c&gt;&quot;d&apos;e\\f.dds\" Size=\"4294967295\" "
      "CompressedSize=\"300\" Checksum=\"00000abc\" FileTime=\"1234abcd\" Algorithm=\"-2\" MappedID=\"M&1\" />"
      "</Files>";
  EXPECT_EQ(BuildTableText({entry}, true), withId);
  std::string withoutId = withId;
  // The flag only adds or drops the MappedID attribute; the rest of the text is identical.
  withoutId.erase(withoutId.find(" MappedID=\"M&1\""), std::strlen(" MappedID=\"M&1\""));
  EXPECT_EQ(BuildTableText({entry}, false), withoutId);
}

// Escaping must invert exactly: a name with spaces and every escaped character reads back
// unchanged.
TEST(TableText, EscapesReadBack) {
  MassFileEntry entry;
  entry.name = "x&y \"q\" <'z'>";
  const std::vector<MassFileEntry> entries = Parse(BuildTableText({entry}, false));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, entry.name);
}

// Numbers are read scanf-style: leading spaces and a sign are accepted, and hex may carry 0x or
// 0X. Scanning stops at the first unusable character, and no digits gives 0. Overlong values do
// not fail the parse: the 23-digit Size gives -1. Checksum "123456789" read as hex is 0x123456789,
// which keeps only its low 32 bits, 0x23456789.
TEST(TableParse, NumbersAreScannedAsScanfReadsThem) {
  struct Case {
    const char* attributes;
    int32_t size;
    uint32_t checksum;
  } cases[] = {
      {"Size=\"  42\" Checksum=\"  ff\"", 42, 0xff},
      {"Size=\"+7\" Checksum=\"0x1A\"", 7, 0x1a},
      {"Size=\"-5\" Checksum=\"0XfF\"", -5, 0xff},
      {"Size=\"12abc\" Checksum=\"12xyz\"", 12, 0x12},
      {"Size=\"abc\" Checksum=\"zz\"", 0, 0},
      {"Size=\"4294967295\" Checksum=\"-1\"", -1, 0xffffffff},
      {"Size=\"\" Checksum=\"0xg\"", 0, 0},
      {"Size=\"99999999999999999999999\" Checksum=\"123456789\"", -1, 0x23456789},
  };
  for (const Case& c : cases) {
    const MassFileEntry entry = ParseOne(c.attributes);
    EXPECT_EQ(entry.size, c.size) << c.attributes;
    EXPECT_EQ(entry.checksum, c.checksum) << c.attributes;
  }
}

// MappedID matches in any case and is cut to eight characters. The other names are case-sensitive,
// so name= and size= are ignored, and Extra is skipped. FileTime is read as hex, and missing
// attributes keep their defaults.
TEST(TableParse, AttributeNamesAndMissingValues) {
  MassFileEntry entry = ParseOne(
      "mappedid=\"ABCDEFGHIJKL\" Algorithm=\"3\" FileTime=\"DEADBEEF\" CompressedSize=\"10\" name=\"ignored\" "
      "Name=\"n.txt\" size=\"5\" Extra=\"1\"");
  EXPECT_EQ(entry.name, "n.txt");
  EXPECT_EQ(entry.mappedId, "ABCDEFGH");
  EXPECT_EQ(entry.algorithm, 3);
  EXPECT_EQ(entry.fileTime, 0xDEADBEEFu);
  EXPECT_EQ(entry.compressedSize, 10);
  EXPECT_EQ(entry.size, 0) << "attribute names other than MappedID are case-sensitive";
  EXPECT_EQ(entry.checksum, 0u) << "a missing Checksum reads as 0";
}

// A table whose declared encoding does not fit its bytes does not parse, and
// the parser prints nothing (the system has no output for it).
TEST(TableParse, BadEncodingFailsSilently) {
  const std::string table = "<?xml version=\"1.0\" encoding=\"SHIFT_JIS\"?><Files a=\"\x81\"/>";
  std::vector<MassFileEntry> entries;
  ::testing::internal::CaptureStderr();
  // The return value is not checked here; only silence on stderr and an empty entry list are
  // required.
  ParseTable(reinterpret_cast<const uint8_t*>(table.data()), static_cast<uint32_t>(table.size()), &entries);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(entries.empty());
}

TEST(TableParse, StructureRules) {
  const std::string d = kDeclaration;
  // Other elements and non-element nodes are skipped; duplicates are kept in order.
  std::vector<MassFileEntry> entries =
      Parse(d + "<Files> <!-- c --><Other Name=\"o\"/>text<File Name=\"a\" CompressedSize=\"4\"/>"
                "<File Name=\"a\" CompressedSize=\"0\"/><File Name=\"b\" CompressedSize=\"2\"><File Name=\"inner\"/></File></Files>");
  // The Other element and the File nested inside "b" are not counted, but both "a" entries are.
  ASSERT_EQ(entries.size(), 3u);
  // ParseTable assigns offsets itself. The first entry starts right after header and table, and
  // each later one follows the previous entry's CompressedSize bytes: base, base + 4, then base +
  // 4 again because the second "a" has size 0.
  const int32_t base = static_cast<int32_t>(kArchiveHeaderSize) + static_cast<int32_t>(
      (d + "<Files> <!-- c --><Other Name=\"o\"/>text<File Name=\"a\" CompressedSize=\"4\"/>"
           "<File Name=\"a\" CompressedSize=\"0\"/><File Name=\"b\" CompressedSize=\"2\"><File Name=\"inner\"/></File></Files>")
          .size());
  EXPECT_EQ(entries[0].offset, base);
  EXPECT_EQ(entries[1].offset, base + 4);
  EXPECT_EQ(entries[2].offset, base + 4) << "an empty entry occupies no bytes";
  EXPECT_EQ(entries[2].name, "b");

  // A root other than exactly Files still parses successfully, since Parse expects success, but
  // yields no entries.
  EXPECT_TRUE(Parse(d + "<files><File Name=\"a\"/></files>").empty());
  EXPECT_TRUE(Parse("<Root><File Name=\"a\"/></Root>").empty());

  std::vector<MassFileEntry> none;
  // An unclosed File element makes ParseTable return false; so does a length of 0 for the same
  // bytes.
  const std::string broken = d + "<Files><File Name=\"a\"></Files>";
  EXPECT_FALSE(ParseTable(reinterpret_cast<const uint8_t*>(broken.data()), static_cast<uint32_t>(broken.size()), &none));
  EXPECT_FALSE(ParseTable(reinterpret_cast<const uint8_t*>(broken.data()), 0, &none));
}

// A table past 10,000,000 bytes (some 80,000 entries) reads whole, whatever
// its last entry looks like.
TEST(ArchiveTable, TablesOfMoreThanTenMillionBytesParse) {
  // Each entry is budgeted at its name plus 90 bytes until the estimate passes 10,100,000. The
  // last name is replaced with 1, 200 or 600 letters to vary the final entry. This is done with
  // and without MappedID attributes, and ASSERT_GT confirms the real text exceeds ten million
  // bytes.
  for (const bool withMappedId : {false, true}) {
    for (const size_t lastName : {1u, 200u, 600u}) {
      std::vector<MassFileEntry> entries;
      size_t length = 0;
      for (int index = 0; length <= 10'100'000; ++index) {
        MassFileEntry entry;
        entry.name = "data\\file" + std::to_string(index) + ".bin";
        entry.mappedId = "m";
        length += entry.name.size() + 90;
        entries.push_back(std::move(entry));
      }
      entries.back().name = std::string(lastName, 'z');
      const std::string text = BuildTableText(entries, withMappedId);
      ASSERT_GT(text.size(), 10'000'000u);
      std::vector<MassFileEntry> read;
      ASSERT_TRUE(ParseTable(reinterpret_cast<const uint8_t*>(text.data()),
                             static_cast<uint32_t>(text.size()), &read))
          << "mapped id " << withMappedId << ", last name " << lastName;
      // Every entry must come back, and the last one must be intact.
      ASSERT_EQ(read.size(), entries.size());
      EXPECT_EQ(read.back().name, entries.back().name);
    }
  }
}

// Fields are name, body, file time, size, algorithm and mapped id, as the loop in
// WriterAndReaderAgree shows. The first item needs escaping and has a MappedID over eight
// characters, the second is empty, and the third has a negative algorithm.
std::vector<ArchiveItem> SampleItems() {
  std::vector<ArchiveItem> items;
  items.push_back({"Data\\Maps\\a&b.map", std::string(5000, 'x'), 0x80000001u, 7000, 1, "ID123456789"});
  items.push_back({"empty.bin", "", 0x7fffffffu, 0, 0, ""});
  items.push_back({"Z.TXT", "hello", 0x00000005u, 5, -1, "q"});
  return items;
}

class ArchiveRoundTrip : public ::testing::TestWithParam<ArchiveVersion> {};

TEST_P(ArchiveRoundTrip, WriterAndReaderAgree) {
  const ArchiveVersion version = GetParam();
  testsupport::TempDir dir;
  const std::string path = dir / "round.vek";
  const std::vector<ArchiveItem> items = SampleItems();
  ASSERT_TRUE(WriteArchive(path, version, items));
  const std::string bytes = testsupport::ReadFile(path);

  const ArchiveHeader header = DecodeHeader(reinterpret_cast<const uint8_t*>(bytes.data()));
  EXPECT_EQ(std::string(header.magic.data()), MagicOfVersion(version));
  EXPECT_EQ(header.entryCount, 3u);
  // The writer stores 1 in the reserved field.
  EXPECT_EQ(header.reserved, 1u);
  // The sum wraps in 32 bits: 0x80000001 + 0x7fffffff = 2^32, which becomes 0, plus 5 gives 5.
  EXPECT_EQ(header.fileTimeSum, 0x80000001u + 0x7fffffffu + 5u);
  // The bodies follow the table back to back: 5000 + 0 + 5 = 5005 bytes.
  ASSERT_EQ(bytes.size(), kArchiveHeaderSize + header.tableSize + 5005);
  // The table checksum is the zlib Adler-32 of the table bytes as stored, that is after
  // enciphering.
  EXPECT_EQ(header.tableChecksum,
            adler32(1, reinterpret_cast<const Bytef*>(bytes.data()) + kArchiveHeaderSize, header.tableSize));

  // The stored table is the exact text, enciphered as the version says.
  std::vector<MassFileEntry> entries;
  // Expected entries use the body's Adler-32 as checksum (1 for the empty body) and the body
  // length as compressedSize. Size is taken from the item unchanged.
  for (const ArchiveItem& item : items) {
    MassFileEntry entry;
    entry.name = item.name;
    entry.fileTime = item.fileTime;
    entry.checksum = adler32(1, reinterpret_cast<const Bytef*>(item.data.data()), static_cast<uInt>(item.data.size()));
    entry.size = item.size;
    entry.compressedSize = static_cast<int32_t>(item.data.size());
    entry.algorithm = item.algorithm;
    entry.mappedId = item.mappedId;
    entries.push_back(entry);
  }
  // V03 tables carry no MappedID; every later version writes it.
  const std::string text = BuildTableText(entries, version != ArchiveVersion::V03);
  ASSERT_EQ(header.tableSize, text.size());
  std::string stored = bytes.substr(kArchiveHeaderSize, header.tableSize);
  // The key row depends only on the table size and is used by both cipher paths.
  const int32_t row = TableKeyRow(header.tableSize);
  if (version == ArchiveVersion::V03) {
    EXPECT_EQ(stored, text);
  } else if (version == ArchiveVersion::V04) {
    std::string expected = text;
    // XorTableCipher is called in place, with the same buffer as source and destination.
    XorTableCipher(reinterpret_cast<uint8_t*>(expected.data()), reinterpret_cast<uint8_t*>(expected.data()),
                   static_cast<int32_t>(expected.size()), row);
    EXPECT_EQ(stored, expected);
  } else {
    // The bytes after the last whole eight-byte block are stored as plain text. DecipherTable,
    // also in place, must then restore the exact text.
    const size_t tail = text.size() % 8;
    EXPECT_EQ(stored.substr(stored.size() - tail), text.substr(text.size() - tail));
    DecipherTable(reinterpret_cast<uint8_t*>(stored.data()), static_cast<uint32_t>(stored.size()), row);
    EXPECT_EQ(stored, text);
  }

  CMassFile archive;
  bool needsRepair = true;
  // needsRepair starts true, so the test proves OpenLocal clears it for an intact archive.
  ASSERT_TRUE(archive.OpenLocal(path, &needsRepair));
  EXPECT_FALSE(needsRepair);
  ASSERT_EQ(archive.entries.size(), 3u);
  int32_t offset = static_cast<int32_t>(kArchiveHeaderSize + header.tableSize);
  for (size_t i = 0; i < entries.size(); ++i) {
    MassFileEntry expected = entries[i];
    expected.offset = offset;
    // Read back, V03 gives no mapped id and later versions keep only the first eight characters,
    // "ID123456" out of "ID123456789".
    expected.mappedId = version == ArchiveVersion::V03 ? "" : expected.mappedId.substr(0, 8);
    EXPECT_EQ(archive.entries[i], expected) << i;
    offset += expected.compressedSize;
  }
  // Adler-32 of no bytes is 1.
  EXPECT_EQ(archive.entries[1].checksum, 1u);
  EXPECT_EQ(archive.length, bytes.size());
  EXPECT_EQ(archive.tableSize, header.tableSize);
  EXPECT_EQ(archive.tableChecksum, header.tableChecksum);
  // FileTimeSum, computed from the entries, must equal the wrapped header value.
  EXPECT_EQ(archive.FileTimeSum(), header.fileTimeSum);
  EXPECT_TRUE(archive.VerifyEntries());
}

// An empty archive is just the header plus the 36-character empty table.
TEST_P(ArchiveRoundTrip, EmptyArchive) {
  testsupport::TempDir dir;
  ASSERT_TRUE(WriteArchive(dir / "e.vek", GetParam(), {}));
  EXPECT_EQ(testsupport::ReadFile(dir / "e.vek").size(), kArchiveHeaderSize + 36);
  CMassFile archive;
  bool needsRepair = true;
  ASSERT_TRUE(archive.OpenLocal(dir / "e.vek", &needsRepair));
  EXPECT_FALSE(needsRepair);
  EXPECT_TRUE(archive.entries.empty());
  EXPECT_EQ(archive.FileTimeSum(), 0u);
  EXPECT_TRUE(archive.VerifyEntries());
}

// Each instance is named "V0" followed by the enum's numeric value plus 2.
INSTANTIATE_TEST_SUITE_P(Versions, ArchiveRoundTrip,
                         ::testing::Values(ArchiveVersion::V03, ArchiveVersion::V04, ArchiveVersion::V05,
                                           ArchiveVersion::V06, ArchiveVersion::V07),
                         [](const auto& info) { return "V0" + std::to_string(static_cast<int>(info.param) + 2); });

}  // namespace
