#include "workers/CompareFiles.h"

#include <cstddef>
#include <map>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/System.h"
#include "workers/CheckSumThread.h"
#include "workers/ThreadControl.h"
#include "workers/WorkerRegistry.h"

namespace {

// Sum of handled weights over the total. With a total of 0 there is nothing to
// weigh: the step counts as done once no worker runs.
float Fraction(uint64_t sum, uint64_t total, bool anyRunning) {
  if (total == 0) return anyRunning ? 0.0f : 1.0f;
  return static_cast<float>(static_cast<double>(sum) / static_cast<double>(total));
}

}  // namespace

unsigned ChecksumWorkerCount(unsigned processors) { return processors < 4 ? 1u : processors / 2; }

std::vector<ChecksumShare> DealEntries(const FingerprintMap& files, unsigned shareCount, uint64_t* total) {
  std::vector<ChecksumShare> shares(shareCount == 0 ? 1 : shareCount);
  uint64_t sum = 0;
  size_t k = 0;
  for (const auto& [name, expected] : files) {
    ChecksumShare& share = shares[k++ % shares.size()];
    const auto weight = static_cast<uint32_t>(expected.size);
    share.names.push_back(name);
    share.weights.push_back(weight);
    sum += weight;
  }
  if (total) *total = sum;
  return shares;
}

std::string WithTrailingSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return folder;
}

bool CompareLocalFiles(CWorkerRegistry& registry, const std::atomic<bool>& cancelRequested, unsigned processors,
                       FingerprintMap& localFiles, const FingerprintMap& files, std::string folder,
                       const FingerprintStores& stores, const ProgressCallback& progress,
                       const std::set<std::string>* hashNames, StrongDigestMap* localSha256) {
  uint64_t total = 0;
  std::vector<ChecksumShare> shares = DealEntries(files, ChecksumWorkerCount(processors), &total);
  const std::string base = WithTrailingSeparator(std::move(folder));

  std::vector<std::unique_ptr<CCheckSumThread>> workers;
  workers.reserve(shares.size());
  for (ChecksumShare& share : shares) {
    auto worker = std::make_unique<CCheckSumThread>();
    worker->names = std::move(share.names);
    worker->weights = std::move(share.weights);
    worker->baseFolder = base;
    worker->stores = stores;
    if (localSha256) worker->hashNames = hashNames;
    workers.push_back(std::move(worker));
  }
  for (const auto& worker : workers) {
    worker->Start();
    registry.Register(worker.get());
  }

  // Each worker's running flag is read before its counter: once a worker is
  // seen finished, its counter is final, so the last pass reports the final sum.
  for (;;) {
    bool anyRunning = false;
    uint64_t sum = 0;
    for (const auto& worker : workers) {
      if (worker->running.load(std::memory_order_acquire)) anyRunning = true;
      sum += worker->progress.load(std::memory_order_relaxed);
    }
    if (progress) progress(Fraction(sum, total, anyRunning));
    if (!anyRunning) break;
    platform::SleepMs(kOwnerPollMs);
  }

  // The workers' entries move over rather than being copied (a large
  // installation's results would otherwise be held twice); an entry already
  // there stays, as with an insert.
  for (const auto& worker : workers) {
    localFiles.merge(worker->results);
    if (localSha256) localSha256->merge(worker->sha256Results);
  }
  for (const auto& worker : workers) registry.Unregister(worker.get());
  workers.clear();
  return !cancelRequested.load(std::memory_order_acquire);
}
