/*
 * Reads and writes an archive's header and entry table. The magic text maps to a version through
 * kVersions. Header fields are packed little-endian at fixed offsets. The table is built as XML
 * text, or streamed back through libxml into entries whose offsets accumulate from the end of the
 * table. The version decides how the stored table is enciphered. Composing an archive builds the
 * table text, enciphers it, and takes the Adler-32 of the enciphered bytes for the header. The
 * entries' stored bytes then follow in list order, which is the order in which ParseTable
 * accumulates offsets, so each offset lands on its entry's bytes.
 */
#include "archive/ArchiveFormat.h"

#include <libxml/parser.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/Adler32.h"
#include "archive/TableCipher.h"
#include "archive/XmlRead.h"
#include "platform/FileSystem.h"

namespace {

struct VersionText {
  ArchiveVersion version;
  const char* text;
};
// VersionOfMagic and MagicOfVersion both walk this table, so a version missing from it reads as
// Unknown. Each text is shorter than 52 bytes, so MagicField always leaves zero padding after it.
constexpr VersionText kVersions[] = {
    {ArchiveVersion::V03, "TEV HB TEAM MASSFILE V.0.3."},
    {ArchiveVersion::V04, "TEV HB TEAM MASSFILE V.0.4."},
    {ArchiveVersion::V05, "TEV HB TEAM MASSFILE V.0.5."},
    {ArchiveVersion::V06, "TEV MASSFILE V.0.6."},
    {ArchiveVersion::V07, "TEV MASSFILE V.0.7."},
};

// Little-endian: 0x12345678 is written as the bytes 78 56 34 12. GetU32 reverses this.
void PutU32(uint8_t* to, uint32_t value) {
  for (int i = 0; i < 4; ++i) to[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetU32(const uint8_t* from) {
  return uint32_t(from[0]) | uint32_t(from[1]) << 8 | uint32_t(from[2]) << 16 | uint32_t(from[3]) << 24;
}

// A name holding a quote would otherwise end its attribute early: a"b&c becomes a&quot;b&amp;c.
void AppendEscaped(std::string& out, const std::string& text) {
  for (char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
}

// ScanNumber also uses this for base 10 and stops at 'a' through its digit >= base test.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The number at the start of text as the C library's scanf reads it: leading
// white space, an optional sign, for base 16 an optional "0x", then digits up to
// the first one that does not fit. The magnitude saturates at 64 bits (as
// strtoul/strtol do); the result keeps its low 32 bits. False when no digit.
bool ScanNumber(const char* text, int base, bool isSigned, uint32_t* value) {
  while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // The "0x" is skipped only when a hex digit follows it. So "0xg" reads as 0, as scanf does.
  if (base == 16 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && HexDigit(text[2]) >= 0) text += 2;
  uint64_t magnitude = 0;
  bool saturated = false;
  int digits = 0;
  for (;; ++text, ++digits) {
    const int digit = HexDigit(*text);
    if (digit < 0 || digit >= base) break;
    // Once magnitude * base + digit would pass UINT64_MAX, the magnitude stays frozen. The
    // remaining digits are still consumed and counted.
    if (magnitude > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) {
      saturated = true;
    } else {
      magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
  }
  if (digits == 0) return false;
  uint64_t result;
  if (isSigned) {
    // Signed values clamp to the range of long long before the low 32 bits are kept. For example,
    // "4294967297" gives 1, and "-1" gives 0xFFFFFFFF, which ReadAttribute turns back into int32
    // -1.
    const uint64_t limit = negative ? uint64_t(LLONG_MAX) + 1 : uint64_t(LLONG_MAX);
    if (saturated || magnitude > limit) magnitude = limit;
    result = negative ? ~magnitude + 1 : magnitude;
  } else {
    // strtoul gives its maximum on overflow whatever the sign.
    result = saturated ? UINT64_MAX : (negative ? ~magnitude + 1 : magnitude);
  }
  *value = static_cast<uint32_t>(result);
  return true;
}

bool NameIs(const char* name, const char* wanted) { return std::strcmp(name, wanted) == 0; }

// Only equal when both strings end together, so "mappedid" matches but "MappedIDx" does not.
bool NameIsNoCase(const char* given, const char* wanted) {
  for (; *given && *wanted; ++given, ++wanted) {
    if (std::tolower(static_cast<unsigned char>(*given)) != std::tolower(static_cast<unsigned char>(*wanted))) {
      return false;
    }
  }
  return *given == *wanted;
}

// Unknown attribute names are ignored. A value that does not scan leaves the field as it was, and
// a repeated attribute overwrites the earlier one.
void ReadAttribute(const char* name, const std::string& value, MassFileEntry* entry) {
  uint32_t number = 0;
  if (NameIs(name, "Name")) {
    entry->name = value;
  } else if (NameIs(name, "Size")) {
    if (ScanNumber(value.c_str(), 10, true, &number)) entry->size = static_cast<int32_t>(number);
  } else if (NameIs(name, "CompressedSize")) {
    if (ScanNumber(value.c_str(), 10, true, &number)) entry->compressedSize = static_cast<int32_t>(number);
  } else if (NameIs(name, "Checksum")) {
    if (ScanNumber(value.c_str(), 16, false, &number)) entry->checksum = number;
  } else if (NameIs(name, "FileTime")) {
    if (ScanNumber(value.c_str(), 16, false, &number)) entry->fileTime = number;
  } else if (NameIs(name, "Algorithm")) {
    if (ScanNumber(value.c_str(), 10, true, &number)) entry->algorithm = static_cast<int32_t>(number);
  } else if (NameIsNoCase(name, "MappedID")) {
    // Unlike the other names, MappedID is matched without regard to case. Only its first 8
    // characters are kept.
    entry->mappedId = value.substr(0, 8);
  }
}

// call_once makes xmlInitParser run once, even when tables are parsed on several threads at the
// same time.
void InitXmlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace

ArchiveVersion VersionOfMagic(const char* magic, uint32_t size) {
  // Requiring a NUL within size bytes keeps strcmp from reading past the field.
  const void* end = std::memchr(magic, '\0', size);
  if (!end) return ArchiveVersion::Unknown;
  for (const VersionText& known : kVersions) {
    if (std::strcmp(magic, known.text) == 0) return known.version;
  }
  return ArchiveVersion::Unknown;
}

const char* MagicOfVersion(ArchiveVersion version) {
  for (const VersionText& known : kVersions) {
    if (known.version == version) return known.text;
  }
  return "";
}

std::array<char, kArchiveMagicSize> MagicField(ArchiveVersion version) {
  std::array<char, kArchiveMagicSize> field{};
  const char* text = MagicOfVersion(version);
  std::memcpy(field.data(), text, std::strlen(text));
  return field;
}

// Bytes 0 to 51 hold the magic, followed by five 32-bit fields at 52, 56, 60, 64 and 68, which
// ends at 72.
std::array<uint8_t, kArchiveHeaderSize> EncodeHeader(const ArchiveHeader& header) {
  std::array<uint8_t, kArchiveHeaderSize> bytes{};
  std::memcpy(bytes.data(), header.magic.data(), kArchiveMagicSize);
  PutU32(&bytes[52], header.entryCount);
  PutU32(&bytes[56], header.reserved);
  PutU32(&bytes[60], header.fileTimeSum);
  PutU32(&bytes[64], header.tableChecksum);
  PutU32(&bytes[68], header.tableSize);
  return bytes;
}

// Takes the magic as it is; matching it to a version is left to VersionOfMagic.
ArchiveHeader DecodeHeader(const uint8_t* bytes) {
  ArchiveHeader header;
  std::memcpy(header.magic.data(), bytes, kArchiveMagicSize);
  header.entryCount = GetU32(bytes + 52);
  header.reserved = GetU32(bytes + 56);
  header.fileTimeSum = GetU32(bytes + 60);
  header.tableChecksum = GetU32(bytes + 64);
  header.tableSize = GetU32(bytes + 68);
  return header;
}

std::string BuildTableText(const std::vector<MassFileEntry>& entries, bool withMappedId) {
  std::string text = "<?xml version=\"1.0\"?><Files>";
  // The fixed text is 64 characters and the widest values add 47 (two 10-digit, two 8-digit, one
  // 11-character signed). That makes at most 112 bytes with the NUL.
  char numbers[160];
  for (const MassFileEntry& entry : entries) {
    text += "<File Name=\"";
    AppendEscaped(text, entry.name);
    // The leading quote closes the Name attribute. Sizes are printed unsigned, so -1 appears as
    // 4294967295, which ScanNumber reads back signed as -1.
    std::snprintf(numbers, sizeof numbers,
                  "\" Size=\"%u\" CompressedSize=\"%u\" Checksum=\"%08x\" FileTime=\"%08x\" Algorithm=\"%d\"",
                  static_cast<uint32_t>(entry.size), static_cast<uint32_t>(entry.compressedSize),
                  entry.checksum, entry.fileTime, entry.algorithm);
    text += numbers;
    if (withMappedId) text += " MappedID=\"" + entry.mappedId + "\"";
    text += " />";
  }
  text += "</Files>";
  return text;
}

bool ParseTable(const uint8_t* table, uint32_t tableSize, std::vector<MassFileEntry>* entries) {
  entries->clear();
  // Null, empty or larger than INT_MAX tables are refused before libxml sees them, and entries is
  // already cleared.
  if (!table || tableSize == 0 || tableSize > INT_MAX) return false;
  InitXmlOnce();
  // Offsets begin where the data area starts. With tableSize 100, the first entry is at 172, and
  // after a compressedSize of 50 the next is at 222.
  int64_t running = int64_t{kArchiveHeaderSize} + tableSize;
  const XmlStream read = StreamXml(
      std::string_view(reinterpret_cast<const char*>(table), tableSize), "Vekfiles.xml", true,
      [&](const CXmlElement& element) {
        // A root other than Files lists nothing.
        if (element.Depth() == 0) return element.Is("Files");
        // Returning true skips other elements but keeps reading. At depth 0, returning false for a
        // root other than Files stops the stream with no entries.
        if (element.Depth() != 1 || !element.Is("File")) return true;
        MassFileEntry entry;
        element.EachAttribute([&entry](const char* name, const char* value) {
          // Skipping empty values means an empty attribute never changes a field.
          if (*value) ReadAttribute(name, value, &entry);
        });
        // Summed in 64 bits, so that no table can wrap an offset round to a
        // plausible one; an offset no archive can have is -1, which every reader refuses.
        entry.offset =
            running >= 0 && running <= int64_t{kArchiveLengthLimit} ? static_cast<int32_t>(running) : -1;
        // A negative compressedSize can push running below zero. Every later offset then falls
        // outside the range check and becomes -1.
        running += entry.compressedSize;
        entries->push_back(std::move(entry));
        return true;
      });
  // Stopped counts as success, so a table under another root parses to an empty list rather than
  // an error.
  if (read == XmlStream::Read || read == XmlStream::Stopped) return true;
  entries->clear();
  return false;
}

// Each entry's own range is checked as well as the running total. With tableSize 100 and sizes 50
// and 30, *end is 252.
bool ArchiveDataEnd(uint32_t tableSize, const std::vector<MassFileEntry>& entries, uint32_t* end) {
  uint64_t running = uint64_t{kArchiveHeaderSize} + tableSize;
  for (const MassFileEntry& entry : entries) {
    if (entry.compressedSize < 0 || entry.offset < 0 ||
        uint64_t(entry.offset) + uint64_t(entry.compressedSize) > kArchiveLengthLimit) {
      return false;
    }
    running += uint64_t(entry.compressedSize);
    if (running > kArchiveLengthLimit) return false;
  }
  // This also catches an empty list whose 72 + tableSize already exceeds the limit.
  if (running > kArchiveLengthLimit) return false;
  *end = static_cast<uint32_t>(running);
  return true;
}

namespace {

// The version's table cipher in either direction (XOR is its own inverse).
bool ApplyStoredTableCipher(ArchiveVersion version, uint8_t* table, uint32_t tableSize, bool encipher) {
  // The row depends only on the length, so enciphering and deciphering a table of the same size
  // use the same row.
  const int32_t row = TableKeyRow(tableSize);
  switch (version) {
    case ArchiveVersion::V03: return true;
    // Enciphers in place, because source and destination are the same buffer.
    case ArchiveVersion::V04: return XorTableCipher(table, table, static_cast<int32_t>(tableSize), row);
    case ArchiveVersion::V05:
    case ArchiveVersion::V06:
    case ArchiveVersion::V07:
      // Tables shorter than 8 bytes fail here without being touched.
      return tableSize >= 8 && (encipher ? EncipherTable(table, tableSize, row) : DecipherTable(table, tableSize, row));
    case ArchiveVersion::Unknown: break;
  }
  return false;
}

}  // namespace

bool EncipherStoredTable(ArchiveVersion version, uint8_t* table, uint32_t tableSize) {
  return ApplyStoredTableCipher(version, table, tableSize, true);
}

bool DecipherStoredTable(ArchiveVersion version, uint8_t* table, uint32_t tableSize) {
  return ApplyStoredTableCipher(version, table, tableSize, false);
}

std::string ComposeArchiveHead(ArchiveVersion version, const std::vector<MassFileEntry>& entries,
                               ArchiveHeader* header) {
  std::string table = BuildTableText(entries, WritesMappedId(version));
  // The table text always holds at least its declaration and root, so it is never shorter than the
  // 8 bytes that enciphering needs.
  EncipherStoredTable(version, reinterpret_cast<uint8_t*>(table.data()), static_cast<uint32_t>(table.size()));
  ArchiveHeader made;
  made.magic = MagicField(version);
  made.entryCount = static_cast<uint32_t>(entries.size());
  // The sum wraps modulo 2^32.
  for (const MassFileEntry& entry : entries) made.fileTimeSum += entry.fileTime;
  // Taken after enciphering, so it covers the table bytes as they are stored.
  made.tableChecksum = AdlerUpdate(kAdlerInitial, table.data(), table.size());
  made.tableSize = static_cast<uint32_t>(table.size());
  if (header) *header = made;
  const auto headerBytes = EncodeHeader(made);
  return std::string(headerBytes.begin(), headerBytes.end()) + table;
}

std::string ComposeArchive(ArchiveVersion version, const std::vector<ArchiveItem>& items) {
  std::vector<MassFileEntry> entries;
  std::string data;
  for (const ArchiveItem& item : items) {
    MassFileEntry entry;
    entry.name = item.name;
    entry.fileTime = item.fileTime;
    // The checksum and compressedSize both come from the stored bytes. Size is carried over from
    // the item as it is.
    entry.checksum = AdlerUpdate(kAdlerInitial, item.data.data(), item.data.size());
    entry.size = item.size;
    entry.compressedSize = static_cast<int32_t>(item.data.size());
    entry.algorithm = item.algorithm;
    entry.mappedId = item.mappedId;
    entries.push_back(std::move(entry));
    data += item.data;
  }
  // The data follows in the same order as the entries, so the offsets that ParseTable accumulates
  // point at each item's bytes.
  return ComposeArchiveHead(version, entries) + data;
}

bool WriteArchive(const std::string& path, ArchiveVersion version, const std::vector<ArchiveItem>& items) {
  const std::string bytes = ComposeArchive(version, items);
  std::unique_ptr<platform::File> file = platform::Fs().Open(path, platform::OpenMode::CreateAlways);
  // The whole archive goes out in one write of a 32-bit length.
  return file && file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
}
