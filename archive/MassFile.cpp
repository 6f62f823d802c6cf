#include "archive/MassFile.h"

#include <climits>
#include <cstring>

#include "archive/Adler32.h"
#include "archive/BlockReader.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/System.h"

namespace {

// A read that fails keeps the platform's error; a file that ends too soon is
// no archive (kErrorInvalidData).
bool ReadExactly(platform::File& file, void* buffer, uint32_t size) {
  uint32_t got = 0;
  if (!file.Read(buffer, size, &got)) return false;
  if (got == size) return true;
  platform::SetLastError(platform::kErrorInvalidData);
  return false;
}

uint32_t GetU32(const uint8_t* from) {
  return uint32_t(from[0]) | uint32_t(from[1]) << 8 | uint32_t(from[2]) << 16 | uint32_t(from[3]) << 24;
}

}  // namespace

bool CMassFile::OpenLocal(const std::string& path, bool* needsRepair) {
  // What was read and is not a sound archive.
  const auto refuse = [this] {
    Close();
    platform::SetLastError(platform::kErrorInvalidData);
    return false;
  };
  Close();
  if (needsRepair) *needsRepair = false;
  file = platform::Fs().Open(path, platform::OpenMode::Read);
  if (!file) return false;
  uint64_t fileLength = 0;
  if (!file->Length(&fileLength)) return false;
  // Lengths are 32-bit; a longer file keeps the largest (and is no archive).
  length = fileLength > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(fileLength);

  uint8_t head[kArchiveHeaderSize];
  if (!ReadExactly(*file, head, 60)) return false;
  std::memcpy(magic.data(), head, kArchiveMagicSize);
  const uint32_t entryCount = GetU32(head + 52);
  const ArchiveVersion version = VersionOfMagic(magic.data());
  if (version == ArchiveVersion::Unknown) return refuse();
  if (!ReadExactly(*file, head + 60, 12)) {
    Close();
    return false;
  }
  fileTimeSum = GetU32(head + 60);
  tableChecksum = GetU32(head + 64);
  tableSize = GetU32(head + 68);
  // The table must be non-empty and lie within the file; checking the length
  // first keeps a hostile size from claiming memory that no read could fill.
  if (tableSize < 1 || tableSize > INT_MAX || kArchiveHeaderSize + uint64_t(tableSize) > fileLength) {
    return refuse();
  }
  std::vector<uint8_t> table(tableSize);
  if (!ReadExactly(*file, table.data(), tableSize)) {
    Close();
    return false;
  }

  const uint32_t computed = AdlerUpdate(kAdlerInitial, table.data(), table.size());
  bool repair = false;
  if (computed != tableChecksum) {
    tableChecksum = computed;
    repair = true;
  }
  if (!DecipherStoredTable(version, table.data(), tableSize) || !ParseTable(table.data(), tableSize, &entries)) {
    return refuse();
  }

  uint32_t timeSum = 0;
  for (const MassFileEntry& entry : entries) timeSum += entry.fileTime;
  // The end is summed in 64 bits and compared with the whole length, so that
  // sizes wrapping past 4 GiB never make a table agree with its file.
  uint32_t end = 0;
  const bool endFits = ArchiveDataEnd(tableSize, entries, &end);
  if (entryCount != entries.size() || !endFits || end != fileLength || timeSum != fileTimeSum) {
    fileTimeSum = timeSum;
    repair = true;
  }
  if (needsRepair) *needsRepair = repair;
  return true;
}

void CArchiveTable::ClearTable() {
  entries.clear();
  fileTimeSum = 0;
  tableChecksum = 0;
  tableSize = 0;
}

void CMassFile::Close() {
  file.reset();
  ClearTable();
  length = 0;
}

void CServerArchive::Close() {
  session = nullptr;
  ClearTable();
  length = 0;
  rangesIgnored = false;
}

uint32_t CArchiveTable::FileTimeSum() {
  if (entries.empty()) return fileTimeSum;
  uint32_t sum = 0;
  for (const MassFileEntry& entry : entries) sum += entry.fileTime;
  fileTimeSum = sum;
  return sum;
}

bool CMassFile::VerifyEntries() {
  if (!file) return false;
  CBlockReader reader(*file);
  for (const MassFileEntry& entry : entries) {
    uint32_t adler = 0;
    if (entry.offset < 0 || entry.compressedSize < 0 ||
        !reader.Checksum(static_cast<uint64_t>(entry.offset), static_cast<uint64_t>(entry.compressedSize), &adler) ||
        adler != entry.checksum) {
      return false;
    }
  }
  return true;
}

bool CMassFile::IsArchivePath(const std::string& path) {
  const std::string name = platform::BaseName(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  return platform::AsciiLower(name.substr(dot)) == ".vek";
}
