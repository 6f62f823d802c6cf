// The decisions of the archive merge: which local entry stands for a server
// entry, whether it can be copied, and what a merge will fetch.
#include "archive/Merge.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "platform/FileNames.h"
#include "platform/System.h"

std::string MergeTemporaryPath(const std::string& target) {
  return platform::SiblingPath(target, platform::kTemporarySuffix);
}

LocalEntryIndex BuildLocalEntryIndex(const std::vector<MassFileEntry>& entries) {
  LocalEntryIndex index;
  index.reserve(entries.size());
  // try_emplace leaves an existing key alone, so when two names upper-case alike (say "a.dat" and
  // "A.DAT") the entry earlier in table order stays in the index and the later one is never found.
  for (const MassFileEntry& entry : entries) index.try_emplace(platform::AsciiUpper(entry.name), &entry);
  return index;
}

const MassFileEntry* FindLocalEntry(const LocalEntryIndex& index, const std::string& name) {
  // The name is upper-cased the same way as the index keys, so a server name matches a local one
  // that differs only in a-z case.
  const auto found = index.find(platform::AsciiUpper(name));
  return found == index.end() ? nullptr : found->second;
}

bool IsReusableEntry(const MassFileEntry* local, const MassFileEntry& remote) {
  return local && local->checksum == remote.checksum && local->algorithm == remote.algorithm &&
         local->compressedSize == remote.compressedSize && local->size == remote.size;
}

#ifdef OSTREND_TEST_HOOKS
std::atomic<MergePointHook> mergePointHook{nullptr};
#endif

bool LiesWithin(const MassFileEntry& entry, uint64_t fileLength) {
  // Both values are checked non-negative before widening, and the sum is formed in 64 bits so it
  // cannot wrap: offset 100 with compressedSize 50 fits a file of 150 bytes but not one of 149.
  return entry.offset >= 0 && entry.compressedSize >= 0 &&
         uint64_t(entry.offset) + uint64_t(entry.compressedSize) <= fileLength;
}

bool CopiesLocalEntry(const MassFileEntry* local, const MassFileEntry& remote, uint64_t localLength) {
  return IsReusableEntry(local, remote) && LiesWithin(*local, localLength);
}

MergeFetchPlan PlanMergeFetch(const std::vector<MassFileEntry>& localEntries, uint64_t localLength,
                              const std::vector<MassFileEntry>& remoteEntries) {
  const LocalEntryIndex index = BuildLocalEntryIndex(localEntries);
  MergeFetchPlan plan;
  PendingRange pending;
  for (const MassFileEntry& entry : remoteEntries) {
    // A copied entry breaks the run of fetched ones: the run so far costs one request if it holds
    // bytes, and clearing it makes the next fetched entry start a new range. Server entries
    // fetched, copied, fetched, fetched plan two requests.
    if (CopiesLocalEntry(FindLocalEntry(index, entry.name), entry, localLength)) {
      // As FetchPending: a range without bytes needs no request.
      if (!pending.Empty() && pending.length > 0) ++plan.requests;
      pending.Clear();
      continue;
    }
    pending.Add(entry);
    ++plan.entries;
    // An entry of 0 stored bytes still counts as fetched but adds nothing to bytes.
    plan.bytes += static_cast<uint64_t>(entry.compressedSize);
  }
  // The run left open after the last server entry is counted here.
  if (!pending.Empty() && pending.length > 0) ++plan.requests;
  return plan;
}
