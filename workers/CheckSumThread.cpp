#include "workers/CheckSumThread.h"

#include <string>
#include <utility>
#include <vector>

#include "archive/FileFingerprint.h"
#include "archive/Fingerprint.h"
#include "platform/FileSystem.h"

void CCheckSumThread::Start() { CreateThread(&CCheckSumThread::Routine); }

void CCheckSumThread::Pause() {
  paused.store(1, std::memory_order_release);
  SignalFlags();
}

void CCheckSumThread::Resume() {
  paused.store(0, std::memory_order_release);
  SignalFlags();
}

void CCheckSumThread::Stop() {
  stopRequested.store(1, std::memory_order_release);
  paused.store(1, std::memory_order_release);
  SignalFlags();
}

uint32_t CCheckSumThread::Routine(void* argument) {
  auto* worker = static_cast<CCheckSumThread*>(argument);
  if (!worker) return 0;
  const auto count = static_cast<int32_t>(worker->names.size());
  for (int32_t i = 0; i < count;) {
    // The stop flag first: a stopped worker never stays parked.
    const uint32_t epoch = worker->FlagEpoch();
    if (worker->stopRequested.load(std::memory_order_acquire)) break;
    if (worker->paused.load(std::memory_order_acquire)) {
      worker->WaitForFlags(epoch);
      continue;
    }
    const std::string& name = worker->names[i];
    const std::string path = worker->baseFolder + name;
    platform::FileInfo info;
    if (platform::Fs().Stat(path, &info)) {
      std::string sha256;
      const bool hash = worker->hashNames && worker->hashNames->count(name);
      const FileFingerprint print = ComputeFingerprint(path, worker->stores, hash ? &sha256 : nullptr);
      const bool first = worker->results.emplace(name, print).second;
      if (first && !sha256.empty()) worker->sha256Results.emplace(name, std::move(sha256));
    }
    worker->progress.fetch_add(worker->weights[i], std::memory_order_relaxed);
    ++i;
  }
  worker->running.store(0, std::memory_order_release);
  return 0;
}
