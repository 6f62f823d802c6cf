// The archive (".vek") file format: a 72-byte header, an entry table in XML
// (stored plain, XOR- or Blowfish-enciphered as the version prescribes), then the
// stored bytes of every entry back to back in table order. Integers little-endian.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t kArchiveHeaderSize = 72;
inline constexpr uint32_t kArchiveMagicSize = 52;
// Offsets and lengths in an archive are signed 32-bit: no archive is longer.
inline constexpr uint32_t kArchiveLengthLimit = 0x7fffffff;

enum class ArchiveVersion { Unknown, V03, V04, V05, V06, V07 };

// The version named by a magic field (compared up to its NUL, case-sensitively;
// a field without a NUL is Unknown).
ArchiveVersion VersionOfMagic(const char* magic, uint32_t size = kArchiveMagicSize);
// The version text; "" for Unknown.
const char* MagicOfVersion(ArchiveVersion version);
// The magic field: the version text, zero-filled to 52 bytes.
std::array<char, kArchiveMagicSize> MagicField(ArchiveVersion version);
// V.0.3 tables are stored plain and carry no MappedID.
inline bool WritesMappedId(ArchiveVersion version) { return version != ArchiveVersion::V03; }

struct ArchiveHeader {
  std::array<char, kArchiveMagicSize> magic{};
  uint32_t entryCount = 0;
  uint32_t reserved = 1;
  uint32_t fileTimeSum = 0;
  uint32_t tableChecksum = 0;  // Adler-32 of the table as stored (enciphered)
  uint32_t tableSize = 0;
};
std::array<uint8_t, kArchiveHeaderSize> EncodeHeader(const ArchiveHeader& header);
ArchiveHeader DecodeHeader(const uint8_t* bytes);  // kArchiveHeaderSize bytes

// One entry of the table, as held in memory.
struct MassFileEntry {
  std::string name;
  uint32_t fileTime = 0;
  uint32_t checksum = 0;        // Adler-32 of the stored bytes
  int32_t size = 0;             // before packing; carried and compared only
  int32_t compressedSize = 0;   // stored bytes in the data area
  int32_t algorithm = 0;        // carried and compared only
  int32_t offset = 0;           // absolute offset of the stored bytes
  std::string mappedId;         // at most 8 characters

  bool operator==(const MassFileEntry&) const = default;
};

// The table text exactly as the archive tool writes it: declaration, "<Files>",
// one "<File .../>" per entry (Name escaped, Size, CompressedSize, Checksum and
// FileTime as "%08x", Algorithm, and MappedID when withMappedId), "</Files>";
// no white space.
std::string BuildTableText(const std::vector<MassFileEntry>& entries, bool withMappedId);

// Parses a deciphered table of tableSize bytes. Entries get offsets accumulated
// from 72 + tableSize; an entry that would start outside the first
// kArchiveLengthLimit bytes (a hostile table) gets offset -1. A root other than
// "Files" gives no entries. False when the text does not parse as XML.
bool ParseTable(const uint8_t* table, uint32_t tableSize, std::vector<MassFileEntry>* entries);

// The end of the archive that entries describe behind a table of tableSize
// bytes: 72 + tableSize + every compressedSize, summed in 64 bits. False when
// that is no archive: a compressedSize is negative, an entry's bytes lie outside
// the first kArchiveLengthLimit bytes, or the end does.
bool ArchiveDataEnd(uint32_t tableSize, const std::vector<MassFileEntry>& entries, uint32_t* end);

// Enciphers or deciphers a stored table in place as version prescribes (row from
// its length). False for an unknown version or a Blowfish table shorter than 8 bytes.
bool EncipherStoredTable(ArchiveVersion version, uint8_t* table, uint32_t tableSize);
bool DecipherStoredTable(ArchiveVersion version, uint8_t* table, uint32_t tableSize);

// Header and stored table of an archive holding entries in list order (entry
// offsets are not used). Fills *header when given.
std::string ComposeArchiveHead(ArchiveVersion version, const std::vector<MassFileEntry>& entries,
                               ArchiveHeader* header = nullptr);

// One entry with its stored bytes, for writing a whole archive.
struct ArchiveItem {
  std::string name;
  std::string data;  // the stored bytes
  uint32_t fileTime = 0;
  int32_t size = 0;
  int32_t algorithm = 0;
  std::string mappedId;
};
// The bytes of a well-formed archive (checksums and sizes from the data).
std::string ComposeArchive(ArchiveVersion version, const std::vector<ArchiveItem>& items);
// Writes ComposeArchive to path (created or truncated); false on failure.
bool WriteArchive(const std::string& path, ArchiveVersion version,
                  const std::vector<ArchiveItem>& items);
