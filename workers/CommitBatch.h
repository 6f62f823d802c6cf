// CCommitBatch: files downloaded whole, complete and checked, that wait to
// replace their targets together. Flushing each file on its own before its
// rename costs one journal commit of the file system per file, and a worker
// waits for each; a batch starts every file's write-back as it is added
// (File::StartFlush), flushes them all at once on a few threads (the file
// system serves flushes that wait together with one commit), and only then
// renames each whose flush succeeded over its target, in the order they were
// added. A file is never renamed before its own bytes are on the disk, so
// after a power cut each target is the old file or the new one; a process
// killed before the commit leaves complete partials, which the next attempt
// or run continues (checks, flushes and renames).
// One batch belongs to one worker thread; Commit's helper threads only flush.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CCommitBatch {
 public:
  // A batch is due once it holds this many files or bytes, or its first file
  // has waited this long.
  static constexpr size_t kMaxFiles = 64;
  static constexpr uint64_t kMaxBytes = 32ull << 20;
  static constexpr uint32_t kMaxWaitMs = 1000;
  // Flushes under way at once.
  static constexpr size_t kFlushThreads = 8;

  struct Item {
    std::string name;  // the work-list name, for the worker's accounting
    uint32_t size = 0;
    std::string partial;  // complete and checked; its write-back started
    std::string target;
    // Called once the partial is the target (caches, counts); may be null.
    std::function<void()> placed;
  };
  struct Outcome {
    std::string name;
    uint32_t size = 0;
    bool placed = false;
    std::string why;  // why not, in words for the log
  };

  // startedAtMs: platform::TickCount() now.
  void Add(Item item, uint32_t startedAtMs);
  bool Empty() const { return items.empty(); }
  size_t Count() const { return items.size(); }
  // The name of the first file waiting; "" when none waits.
  std::string FirstName() const { return items.empty() ? std::string() : items.front().name; }
  // Whether the batch should be committed now (nowMs: platform::TickCount()).
  bool Due(uint32_t nowMs) const;
  // Flushes every partial (reopened, several at once), then renames each one
  // whose flush succeeded over its target in the order added, and calls its
  // placed. A partial whose flush failed is thrown away (its bytes may not be
  // what was checked); one whose rename failed stays, complete, for the next
  // attempt. One outcome per item, in order; the batch is empty afterwards.
  std::vector<Outcome> Commit();

 private:
  std::vector<Item> items;
  uint64_t bytes = 0;
  uint32_t firstAtMs = 0;
};
