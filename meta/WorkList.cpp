/*
 * Compares the patch info's expected fingerprints with local ones to decide whether the patcher
 * itself must be replaced and which other files must be fetched, with their count and total size.
 */
#include "meta/WorkList.h"

#include <map>
#include <utility>

#include "archive/Fingerprint.h"

namespace {

// The patcher's name in earlier releases; it is updated by the self-update only.
constexpr const char* kLegacyPatcherName = "ostrend.exe";

}  // namespace

bool IsSelfUpdateNeeded(const FingerprintMap& files, const std::string& installDir, const std::string& selfName) {
  const auto listed = files.find(selfName);
  if (listed == files.end()) return false;
  return !(ComputeFingerprint(installDir + selfName, FingerprintStores{}) == listed->second);
}

void BuildWorkList(const FingerprintMap& files, const FingerprintMap& localFiles, const std::string& selfName,
                   FingerprintMap& workList, uint64_t& workBytes, int32_t& workCount) {
  for (const auto& [name, expected] : files) {
    const auto local = localFiles.find(name);
    if (local == localFiles.end() || !(local->second == expected)) workList.emplace(name, expected);
  }
  // The patcher's files stay off the work list whatever their fingerprints.
  workList.erase(selfName);
  workList.erase(kLegacyPatcherName);
  // The totals cover every entry of workList, including any it held before the call.
  workBytes = 0;
  for (const auto& entry : workList) workBytes += static_cast<uint32_t>(entry.second.size);
  workCount = static_cast<int32_t>(workList.size());
}
