// File fingerprints and the Adler-32 file checksums they rest on, with the two
// per-file registry stores that feed them: invalid marks of archives and the
// fingerprint cache of large media files (".avi", ".ogg", ".swf").
#pragma once
#include <cstdint>
#include <string>

#include "archive/FileDigests.h"
#include "archive/FileFingerprint.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"

// What fingerprints read and renew per file, handed in by the owner of the
// stores: the option store's MARK_INVALID and MARK_AUX_CHECKED keys (opened
// for querying and setting values; 0 is a store that is not open: reads on it
// find nothing and writes on it fail). With mediaCacheTrusted false, media
// files are read in full whatever their cache entry says (the entry is still
// renewed): a check of the whole installation. The default reads and keeps
// nothing: a publisher's tool, or a file that is neither archive nor media.
struct FingerprintStores {
  platform::RegKey invalidMarks = 0;
  platform::RegKey cacheMarks = 0;
  bool mediaCacheTrusted = true;
};

// Media files, whose fingerprints are cached by length and last-write time:
// the extension matched byte for byte, so in lower case only.
bool IsCachedMediaName(const std::string& path);

// Archives (".vek"): from the header and table, invalid when marked or in need of
// repair; an archive that does not open yields all zero with invalid 1, and is
// deleted when it was read and found to be no archive (one that could not be
// opened or read is left as it is). Media files: from the cache when length
// and last-write time match.
// Other files: Adler-32 of the content and the length.
// With sha256 (optional), a file other than an archive whose content is read
// for the fingerprint yields its SHA-256 too (32 raw bytes), from the same
// reading; sha256 is left empty when the content was not read whole (an
// archive, a media file taken from the cache, a failed read).
FileFingerprint ComputeFingerprint(const std::string& path, const FingerprintStores& stores,
                                   std::string* sha256 = nullptr);
// The fingerprint of the file at path judged as the file target, for a copy
// written under another name before it replaces target: an archive (by
// target's name) from its header and table with target's invalid mark, any
// other file from its content. The media cache is neither read nor written.
FileFingerprint ComputeFingerprintAs(const std::string& path, const std::string& target,
                                     const FingerprintStores& stores);

// Adler-32 (initial value 1) of the whole file; 0 when it cannot be opened or
// read. *length (optional) gets the file length when the file opens.
uint32_t AdlerOfFile(const std::string& path, int32_t* length = nullptr, CFileHasher* also = nullptr);
// Adler-32 of length bytes from offset: 1 for length 0 (file untouched), 0 for a
// missing file, a failed seek or a failed or short read. With restore, the file
// position goes back to offset afterwards.
// also (optional) gets the same bytes as they are read.
uint32_t AdlerOfRange(platform::File* file, int32_t offset, int32_t length, bool restore,
                      CFileHasher* also = nullptr);

// The registry value name of a file: its name with extension, without folders.
std::string MarkName(const std::string& path);
// The media cache entry of path: 32 hex digits, scanned as four "%x" groups.
bool ReadCheckedEntry(platform::RegKey cacheMarks, const std::string& path, uint32_t* length, uint32_t* timeLow,
                      uint32_t* timeHigh, uint32_t* checksum);
// Stores "%08x%08x%08x%08x" of the four numbers; false when the store fails.
bool RecordChecked(platform::RegKey cacheMarks, const std::string& path, uint32_t length, uint32_t timeLow,
                   uint32_t timeHigh, uint32_t checksum);
// Writes 0 as path's invalid mark; false when the store fails.
bool ClearInvalidMark(platform::RegKey invalidMarks, const std::string& path);
