/*
 * Collects checked partials and commits them as a batch. StartCommit moves the waiting items into
 * committing and flushes them on a thread of its own, falling back to the caller's thread.
 * FinishCommit joins that thread and then renames each flushed partial over its target in order.
 * Each commit finishes the one before it, so outcomes come out batch by batch.
 */
#include "workers/CommitBatch.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "workers/WholeFile.h"

namespace {

// Puts partial's bytes on the disk through a handle of its own; "" or why not.
std::string FlushPartial(const std::string& partial) {
  // A fresh handle is opened for the flush, independent of any handle the writer used.
  std::unique_ptr<platform::File> file = platform::Fs().Open(partial, platform::OpenMode::ReadWrite);
  if (file && file->Flush()) return {};
  return "flushing " + platform::NativePath(partial) + ": " + platform::LastErrorText();
}

}  // namespace

void CCommitBatch::Add(Item item, uint32_t startedAtMs) {
  // The wait is timed from the first item only.
  if (items.empty()) firstAtMs = startedAtMs;
  bytes += item.size;
  items.push_back(std::move(item));
}

bool CCommitBatch::Due(uint32_t nowMs) const {
  // The unsigned difference stays right across tick-count wraparound. For example, with firstAtMs
  // at 4294967000 and nowMs at 500, the difference is 796 ms.
  return !items.empty() &&
         (items.size() >= kMaxFiles || bytes >= kMaxBytes || static_cast<uint32_t>(nowMs - firstAtMs) >= kMaxWaitMs);
}

CCommitBatch::~CCommitBatch() { WaitForFlushes(); }

std::string CCommitBatch::FirstName() const {
  if (!committing.empty()) return committing.front().name;
  return items.empty() ? std::string() : items.front().name;
}

namespace {

// Flushes every partial, several waiting at once; errors[i] says why partial i
// could not be flushed.
void FlushAll(const std::vector<CCommitBatch::Item>& items, std::vector<std::string>& errors) {
  std::atomic<size_t> next{0};
  const auto flushSome = [&] {
    // Each index is taken exactly once across all threads via the shared counter, and each thread
    // writes only its own slot of errors.
    for (size_t i; (i = next.fetch_add(1)) < items.size();) errors[i] = FlushPartial(items[i].partial);
  };
  std::vector<std::thread> helpers;
  // The calling thread is one of the flushers. For example, 3 items get 2 helpers, 100 items get
  // 7, and none get none.
  const size_t helperCount = std::min(CCommitBatch::kFlushThreads, items.size()) - (items.empty() ? 0 : 1);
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
}

}  // namespace

void CCommitBatch::WaitForFlushes() {
  if (flusher.joinable()) flusher.join();
}

std::vector<CCommitBatch::Outcome> CCommitBatch::StartCommit() {
  std::vector<Outcome> earlier = FinishCommit();
  if (items.empty()) return earlier;
  // The moved-from vector's state is unspecified, so it is cleared explicitly.
  committing = std::move(items);
  items.clear();
  bytes = 0;
  // One slot per committing item, written by the flushers until flushed is set.
  flushErrors.assign(committing.size(), std::string());
  flushed.store(false, std::memory_order_release);
  try {
    // The thread touches committing and flushErrors, which nothing else reads until WaitForFlushes
    // joins it.
    flusher = std::thread([this] {
      FlushAll(committing, flushErrors);
      flushed.store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    // Flushed here instead.
    FlushAll(committing, flushErrors);
    flushed.store(true, std::memory_order_release);
  }
  return earlier;
}

std::vector<CCommitBatch::Outcome> CCommitBatch::FinishCommit() {
  WaitForFlushes();
  std::vector<Outcome> outcomes;
  // The renames, in order, of the files that are on the disk.
  for (size_t i = 0; i < committing.size(); ++i) {
    Item& item = committing[i];
    Outcome outcome;
    outcome.name = item.name;
    outcome.size = item.size;
    outcome.why = std::move(flushErrors[i]);
    if (!outcome.why.empty()) {
      // The flushed state of these bytes is unknown, so the partial is not renamed.
      DiscardPartial(item.partial);
    } else if (!ReplaceWithPartial(item.partial, item.target)) {
      outcome.why = "renaming " + platform::NativePath(item.partial) + " over " + platform::NativePath(item.target) +
                    ": " + platform::LastErrorText();
    } else {
      outcome.placed = true;
      if (item.placed) item.placed();
    }
    outcomes.push_back(std::move(outcome));
  }
  // Cleared, so a second FinishCommit returns no outcomes.
  committing.clear();
  flushErrors.clear();
  return outcomes;
}

std::vector<CCommitBatch::Outcome> CCommitBatch::Commit() {
  std::vector<Outcome> outcomes = StartCommit();
  std::vector<Outcome> rest = FinishCommit();
  outcomes.insert(outcomes.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return outcomes;
}
