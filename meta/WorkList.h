// The work list: what differs between the local installation and the patch info.
//
// The local fingerprints come from CompareLocalFiles (workers/CompareFiles.h);
// BuildWorkList puts every listed file whose local fingerprint differs from the
// expected one (or that is missing) on the work list.
#pragma once
#include <cstdint>
#include <string>

#include "archive/FileFingerprint.h"

// The patcher's own file (selfName, lower case, below installDir) needs
// replacing: files lists it and the file's fingerprint differs (or it is missing).
bool IsSelfUpdateNeeded(const FingerprintMap& files, const std::string& installDir, const std::string& selfName);

// Adds to workList every entry of files (with its expected fingerprint) that
// localFiles lacks or holds with another fingerprint, except the patcher itself
// (selfName and its name in earlier releases). workBytes and workCount then
// describe the whole work list.
void BuildWorkList(const FingerprintMap& files, const FingerprintMap& localFiles, const std::string& selfName,
                   FingerprintMap& workList, uint64_t& workBytes, int32_t& workCount);
