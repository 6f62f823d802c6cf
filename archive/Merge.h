// The decisions of the archive merge (CServerArchive::Merge), kept apart from its
// input and output: which local entry stands for a server entry, and when it can
// be copied instead of fetched.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/ArchiveFormat.h"

// Local entries by upper-cased name (a-z only, per byte). For a name that occurs
// twice the first entry in table order wins. The pointers are into entries,
// which must outlive the index and stay unchanged.
using LocalEntryIndex = std::unordered_map<std::string, const MassFileEntry*>;
LocalEntryIndex BuildLocalEntryIndex(const std::vector<MassFileEntry>& entries);
const MassFileEntry* FindLocalEntry(const LocalEntryIndex& index, const std::string& name);

// Where a merge builds the new archive for target: target + ".tmp", shortened
// beside the longest names (platform::SiblingPath). It is made anew by each
// merge (whatever had its name is removed first, a link never followed).
std::string MergeTemporaryPath(const std::string& target);

// A local entry can be copied in place of the server's entry when checksum,
// algorithm, compressedSize and size agree; fileTime and mappedId do not count.
// False for a missing local entry.
bool IsReusableEntry(const MassFileEntry* local, const MassFileEntry& remote);
// The entry's stored bytes lie within a file of fileLength bytes.
bool LiesWithin(const MassFileEntry& entry, uint64_t fileLength);

// Whether a merge copies the server's entry from the local archive (of
// localLength bytes) rather than fetching it: a reusable local entry whose bytes
// the local file holds.
bool CopiesLocalEntry(const MassFileEntry* local, const MassFileEntry& remote, uint64_t localLength);

// What a merge of the local archive into the server's fetches after reading the
// server's table, decided entry by entry as CServerArchive::Merge decides: the
// entries it cannot copy, their bytes, and the range requests (consecutive
// entries share one). A copied entry found damaged when read back costs a
// request of its own, which no plan can foresee.
struct MergeFetchPlan {
  uint32_t entries = 0;
  uint64_t bytes = 0;
  uint32_t requests = 0;
};
MergeFetchPlan PlanMergeFetch(const std::vector<MassFileEntry>& localEntries, uint64_t localLength,
                              const std::vector<MassFileEntry>& remoteEntries);

// The server bytes still to fetch: consecutive entries that cannot be copied,
// fetched with one range request. start 0 means nothing is pending (no entry
// starts at 0: the header comes first).
struct PendingRange {
  int32_t start = 0;
  int32_t length = 0;

  bool Empty() const { return start == 0; }
  // Extends the range by entry, which follows the range's last entry.
  void Add(const MassFileEntry& entry) {
    if (start == 0) start = entry.offset;
    length += entry.compressedSize;
  }
  void Clear() { start = 0, length = 0; }
};

// The points a merge passes, by name, for crash tests: "table" (about to read
// the server's table), "copy" (a local entry copied), "range" (a range request
// open), "written" (the new file on disk, not yet read back), "verified" (read
// back, about to replace the target); and those of a delta (workers/DeltaFile.h):
// "delta" (the delta fetched, about to be applied), "delta-decoding" (its
// first block applied, the result partly written). Only a build with the test hooks has
// the hook; a test sets it before any merge starts.
#ifdef OSTREND_TEST_HOOKS
using MergePointHook = void (*)(const char* point);
extern std::atomic<MergePointHook> mergePointHook;
inline void PassMergePoint(const char* point) {
  if (const MergePointHook hook = mergePointHook.load(std::memory_order_relaxed)) hook(point);
}
#else
inline void PassMergePoint(const char*) {}
#endif
