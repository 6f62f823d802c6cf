#include "workers/CommitBatch.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "workers/WholeFile.h"

namespace {

// Puts partial's bytes on the disk through a handle of its own; "" or why not.
std::string FlushPartial(const std::string& partial) {
  std::unique_ptr<platform::File> file = platform::Fs().Open(partial, platform::OpenMode::ReadWrite);
  if (file && file->Flush()) return {};
  return "flushing " + platform::NativePath(partial) + ": " + platform::LastErrorText();
}

}  // namespace

void CCommitBatch::Add(Item item, uint32_t startedAtMs) {
  if (items.empty()) firstAtMs = startedAtMs;
  bytes += item.size;
  items.push_back(std::move(item));
}

bool CCommitBatch::Due(uint32_t nowMs) const {
  return !items.empty() &&
         (items.size() >= kMaxFiles || bytes >= kMaxBytes || static_cast<uint32_t>(nowMs - firstAtMs) >= kMaxWaitMs);
}

std::vector<CCommitBatch::Outcome> CCommitBatch::Commit() {
  std::vector<Outcome> outcomes(items.size());
  // Every flush first, several waiting at once.
  std::atomic<size_t> next{0};
  const auto flushSome = [&] {
    for (size_t i; (i = next.fetch_add(1)) < items.size();) outcomes[i].why = FlushPartial(items[i].partial);
  };
  std::vector<std::thread> helpers;
  const size_t helperCount = std::min(kFlushThreads, items.size()) - (items.empty() ? 0 : 1);
  for (size_t i = 0; i < helperCount; ++i) {
    // A helper that cannot be made leaves its share to the others.
    try {
      helpers.emplace_back(flushSome);
    } catch (const std::system_error&) {
      break;
    }
  }
  flushSome();
  for (std::thread& helper : helpers) helper.join();

  // Then the renames, in order, of the files that are on the disk.
  for (size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
    Outcome& outcome = outcomes[i];
    outcome.name = item.name;
    outcome.size = item.size;
    if (!outcome.why.empty()) {
      DiscardPartial(item.partial);
      continue;
    }
    if (!ReplaceWithPartial(item.partial, item.target)) {
      outcome.why = "renaming " + platform::NativePath(item.partial) + " over " + platform::NativePath(item.target) +
                    ": " + platform::LastErrorText();
      continue;
    }
    outcome.placed = true;
    if (item.placed) item.placed();
  }
  items.clear();
  bytes = 0;
  return outcomes;
}
