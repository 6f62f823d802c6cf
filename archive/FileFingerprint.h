// The record by which a file is judged up to date.
#pragma once
#include <cstdint>
#include <map>
#include <string>

struct FileFingerprint {
  uint32_t checksum = 0;      // Adler-32 of a plain file; tableChecksum of an archive
  int32_t size = 0;           // file length in bytes
  uint32_t fileTime = 0;      // archives: sum of the entries' FileTime values
  int32_t checksumSize = 0;   // archives: tableSize
  int32_t checksumCount = 0;  // archives: number of entries
  uint8_t invalid = 0;        // 1: must be patched whatever the other fields say

  // Equal when all six fields are equal.
  bool operator==(const FileFingerprint&) const = default;
};

// Relative path (lower case, "\" between folders) -> fingerprint, in byte order.
using FingerprintMap = std::map<std::string, FileFingerprint>;
