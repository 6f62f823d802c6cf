// CCheckSumThread: fingerprints one share of the listed files on its own thread.
//
// The owner fills names, weights (exactly one per name), baseFolder and stores, then
// starts and registers the worker. While it runs, the owner may read progress;
// once `running` reads 0 it reads results. The unit of work for Pause and Stop
// is one file: a file under way is finished and recorded first.
#pragma once
#include <atomic>
#include <cstdint>
#include <set>
#include <string>

#include "archive/Fingerprint.h"
#include "archive/StrongDigest.h"
#include "workers/ThreadControl.h"

class CCheckSumThread : public IntThreadControl {
 public:
  CCheckSumThread() = default;
  ~CCheckSumThread() override = default;

  void Start() override;
  void Pause() override;
  void Resume() override;
  void Stop() override;

  // Fingerprints names in order: each file that exists (a folder counts) gets
  // an entry in results (the first one stays when a name repeats); progress
  // grows by the name's weight whether the file exists or not.
  static uint32_t Routine(void* worker);

  std::atomic<uint8_t> stopRequested{0};
  std::atomic<uint8_t> paused{0};
  // Put directly in front of every name; the owner gives it with a trailing "\".
  std::string baseFolder;
  // The per-file stores the fingerprints read and renew.
  FingerprintStores stores;
  // Names (optional) whose SHA-256 is computed with the fingerprint, from the
  // same reading, into sha256Results (where the content was read).
  const std::set<std::string>* hashNames = nullptr;
  StrongDigestMap sha256Results;
  // Sum of the weights of the names handled so far; written by the worker only.
  std::atomic<uint64_t> progress{0};
};
