// Comparison of the local installation with the patch info: CompareLocalFiles
// fingerprints every listed file that exists, with several checksum workers at once.
#pragma once
#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive/FileFingerprint.h"
#include "archive/Fingerprint.h"
#include "archive/StrongDigest.h"
#include "net/HttpSession.h"

class CWorkerRegistry;

// The number of checksum workers for a machine with this many processors: 1
// below 4, else half of them.
unsigned ChecksumWorkerCount(unsigned processors);

// One worker's share of the listed files.
struct ChecksumShare {
  std::vector<std::string_view> names;  // views of the listed names: not copied
  std::vector<uint32_t> weights;  // expected sizes, as unsigned 32-bit
};
// Deals the entries of files out in key order: entry k goes to share k mod
// shareCount (at least one share). *total gets the sum of all weights. The
// shares' names are views of files' keys, which must outlive them.
std::vector<ChecksumShare> DealEntries(const FingerprintMap& files, unsigned shareCount, uint64_t* total);

// folder with "\" appended when it is not empty and ends with neither "\" nor "/".
std::string WithTrailingSeparator(std::string folder);

// Fingerprints the listed files found below folder, with stores, into localFiles (entries
// already there stay), with ChecksumWorkerCount(processors) workers registered
// in registry while they run. progress (may be null; its answer is ignored)
// gets the fraction of expected bytes handled, lastly the final one. False only
// when cancelRequested is set; the workers stopped by the cancel still have
// their results merged. The files named in hashNames (optional) also get their
// SHA-256 into *localSha256 from the same reading, where their content is read.
bool CompareLocalFiles(CWorkerRegistry& registry, const std::atomic<bool>& cancelRequested, unsigned processors,
                       FingerprintMap& localFiles, const FingerprintMap& files, std::string folder,
                       const FingerprintStores& stores, const ProgressCallback& progress,
                       const std::set<std::string>* hashNames = nullptr, StrongDigestMap* localSha256 = nullptr);
