/*
 * Walks this worker's names in order, checking Stop and then Pause before each file, and
 * fingerprints each path under baseFolder that exists. When the name is listed, it also computes a
 * SHA-256 from the same read.
 */
#include "workers/CheckSumThread.h"

#include <cstddef>
#include <string>
#include <utility>

#include "archive/FileFingerprint.h"
#include "archive/Fingerprint.h"
#include "platform/FileSystem.h"

void CCheckSumThread::Run() {
  for (size_t i = 0; i < names.size();) {
    // The stop flag first: a stopped worker never stays parked.
    if (stopRequested.load(std::memory_order_acquire)) break;
    if (paused.load(std::memory_order_acquire)) {
      Park(kWorkerParkMs);
      continue;
    }
    const std::string name(names[i]);
    const std::string path = baseFolder + name;
    platform::FileInfo info;
    if (platform::Fs().Stat(path, &info)) {
      std::string sha256;
      const bool hash = hashNames && hashNames->count(name);
      const FileFingerprint print = ComputeFingerprint(path, stores, hash ? &sha256 : nullptr);
      // A repeated name keeps its first fingerprint, and its SHA-256 is kept only alongside that
      // first entry.
      const bool first = results.emplace(name, print).second;
      if (first && !sha256.empty()) sha256Results.emplace(name, std::move(sha256));
    }
    // Added even for a missing file, so the weights sum to the share's total.
    progress.fetch_add(weights[i], std::memory_order_relaxed);
    ++i;
  }
}
