// Whether a patch run fits on the installation's file system, decided before
// anything is written.
#pragma once
#include <cstdint>
#include <string>

#include "archive/FileFingerprint.h"

// Bytes the run may take beyond what the installation holds now: for each
// work-list file its new size less the old copy's (a file that shrinks frees
// its difference only once it is replaced, so it counts as 0), plus the new
// copies that may stand beside their old ones at the same time: the largest
// workerCount new sizes among files that exist locally (a rebuilt archive, or
// a download that replaces a file once it is complete).
uint64_t DiskSpaceNeeded(const FingerprintMap& workList, const FingerprintMap& localFiles, int32_t workerCount);

// "Not enough disk space: 2.4 GB needed, 1.1 GB free."
std::wstring DiskSpaceLine(uint64_t neededBytes, uint64_t freeBytes);
inline constexpr wchar_t kDiskSpaceLine2[] = L"Please free some space and try again.";
