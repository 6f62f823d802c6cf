/*
 * Estimates the room a patch run needs before anything is written, and words the line shown when
 * it is short. It counts each file's growth beyond its old copy, then adds the largest remainders
 * that workers may write beside old copies at once.
 */
#include "app/DiskCheck.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/TransferRate.h"
#include "platform/System.h"

uint64_t DiskSpaceNeeded(const FingerprintMap& workList, const FingerprintMap& localFiles, const WrittenBytes& written,
                         int32_t workerCount) {
  uint64_t growth = 0;
  std::vector<uint64_t> besideOld;
  for (const auto& [name, expected] : workList) {
    const uint64_t fresh = static_cast<uint32_t>(expected.size);
    const auto local = localFiles.find(name);
    const uint64_t old = local == localFiles.end() ? 0 : static_cast<uint32_t>(local->second.size);
    const auto done = written.find(name);
    const uint64_t have = done == written.end() ? 0 : std::min(done->second, fresh);
    // New 100, old 60, 10 written: growth 30, and 90 is listed as written beside the old copy.
    if (fresh > old + have) growth += fresh - old - have;
    if (old > 0) besideOld.push_back(fresh - have);
  }
  // With two workers and remainders 90, 50 and 20, only 90 and 50 are summed; at least one is
  // counted even when workerCount is 0 or less.
  const size_t together = std::min(besideOld.size(), static_cast<size_t>(std::max(workerCount, 1)));
  std::partial_sort(besideOld.begin(), besideOld.begin() + static_cast<std::ptrdiff_t>(together), besideOld.end(),
                    std::greater<uint64_t>());
  uint64_t copies = 0;
  for (size_t i = 0; i < together; ++i) copies += besideOld[i];
  return growth + copies;
}

std::wstring DiskSpaceLine(uint64_t neededBytes, uint64_t freeBytes) {
  return platform::NarrowToWide("Not enough disk space: " + FormatDiskAmount(neededBytes, true) + " needed, " +
                                FormatDiskAmount(freeBytes, false) + " free.");
}
