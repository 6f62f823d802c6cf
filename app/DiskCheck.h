// Whether a patch run fits on the installation's file system, decided before
// anything is written.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "archive/FileFingerprint.h"

// Bytes already on disk towards a work-list file, by name: what its partial
// holds, or a leftover rebuilt archive that the next merge replaces.
using WrittenBytes = std::map<std::string, uint64_t>;

// Bytes the run may take beyond what the installation holds now: for each
// work-list file what remains to be written of it beyond its old copy's size
// (its new size less the old copy's and less what is already written towards
// it; a file that shrinks frees its difference only once it is replaced, so
// it counts as 0), plus the rest of the new copies that may stand beside
// their old ones at the same time: the largest workerCount remainders among
// files that exist locally (a rebuilt archive, or a download that replaces a
// file once it is complete).
uint64_t DiskSpaceNeeded(const FingerprintMap& workList, const FingerprintMap& localFiles, const WrittenBytes& written,
                         int32_t workerCount);

// "Not enough disk space: 2.4 GB needed, 1.1 GB free."
std::wstring DiskSpaceLine(uint64_t neededBytes, uint64_t freeBytes);
inline constexpr wchar_t kDiskSpaceLine2[] = L"Please free some space and try again.";
