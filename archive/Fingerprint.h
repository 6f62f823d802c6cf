// File fingerprints and the Adler-32 file checksums they rest on, with the two
// per-file registry stores that feed them: invalid marks of archives and the
// fingerprint cache of large media files (".avi", ".ogg", ".swf").
#pragma once
#include <cstdint>
#include <string>

#include "archive/FileFingerprint.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"

// The two stores the fingerprints keep per-file values in: the option store's
// MARK_INVALID and MARK_AUX_CHECKED keys (opened for querying and setting
// values). Their owner hands them over once they are open and before any worker
// starts; a key of 0 is a store that is not open: reads on it find nothing and
// writes on it fail.
void SetMarkKeys(platform::RegKey invalidMarks, platform::RegKey cacheMarks);
// With trusted false, media files are read in full whatever their cache entry
// says (the entry is still renewed): a check of the whole installation. True
// until set.
void SetMediaCacheTrusted(bool trusted);

// Media files, whose fingerprints are cached by length and last-write time:
// the extension matched byte for byte, so in lower case only.
bool IsCachedMediaName(const std::string& path);

// Archives (".vek"): from the header and table, invalid when marked or in need of
// repair; an archive that does not open yields all zero with invalid 1, and is
// deleted when it was read and found to be no archive (one that could not be
// opened or read is left as it is). Media files: from the cache when length
// and last-write time match.
// Other files: Adler-32 of the content and the length.
FileFingerprint ComputeFingerprint(const std::string& path);
// The fingerprint of the file at path judged as the file target, for a copy
// written under another name before it replaces target: an archive (by
// target's name) from its header and table with target's invalid mark, any
// other file from its content. The media cache is neither read nor written.
FileFingerprint ComputeFingerprintAs(const std::string& path, const std::string& target);

// Adler-32 (initial value 1) of the whole file; 0 when it cannot be opened or
// read. *length (optional) gets the file length when the file opens.
uint32_t AdlerOfFile(const std::string& path, int32_t* length = nullptr);
// Adler-32 of length bytes from offset: 1 for length 0 (file untouched), 0 for a
// missing file, a failed seek or a failed or short read. With restore, the file
// position goes back to offset afterwards.
uint32_t AdlerOfRange(platform::File* file, int32_t offset, int32_t length, bool restore);

// The registry value name of a file: its name with extension, without folders.
std::string MarkName(const std::string& path);
// The media cache entry of path: 32 hex digits, scanned as four "%x" groups.
bool ReadCheckedEntry(const std::string& path, uint32_t* length, uint32_t* timeLow,
                      uint32_t* timeHigh, uint32_t* checksum);
// Stores "%08x%08x%08x%08x" of the four numbers; false when the store fails.
bool RecordChecked(const std::string& path, uint32_t length, uint32_t timeLow,
                   uint32_t timeHigh, uint32_t checksum);
// Writes 0 as path's invalid mark; false when the store fails.
bool ClearInvalidMark(const std::string& path);
