// Archives made from a folder ("pack") and the report of one archive's content
// ("inspect"), for publishers who build their client's archives themselves.
#pragma once
#include <cstdint>
#include <string>

#include "archive/ArchiveFormat.h"

// "0.3" .. "0.7" -> the version; Unknown for anything else.
ArchiveVersion ParseArchiveVersion(const std::string& text);

struct PackResult {
  uint32_t entries = 0;
  uint64_t length = 0;
};

// Writes an archive of version holding every regular file below source, in byte
// order of their relative paths: named by that path with "\" between folders,
// Size and CompressedSize the file's length, Algorithm 0, FileTime the Unix
// seconds of its last write. The stored bytes are the file's bytes. Refuses an
// archive of 2 GiB or more (offsets are 32-bit) and names the table cannot hold.
bool PackFolder(const std::string& source, const std::string& out, ArchiveVersion version, PackResult* result,
                std::string* error);

// A text report of the archive at path: its version, the header values as
// stored, each entry with its offset, sizes, checksum and whether its stored
// bytes match it, and whether the archive needs repair. False (with error) when
// it does not read as an archive.
bool InspectArchive(const std::string& path, std::string* report, std::string* error);
