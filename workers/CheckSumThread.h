// CCheckSumThread: fingerprints one share of the listed files on its own thread.
//
// The owner fills names, weights (exactly one per name), baseFolder and stores, then
// starts and registers the worker. While it runs, the owner may read progress;
// once `running` reads false it reads results. The unit of work for Pause and Stop
// is one file: a file under way is finished and recorded first.
#pragma once
#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive/FileFingerprint.h"
#include "archive/Fingerprint.h"
#include "archive/StrongDigest.h"
#include "workers/ThreadControl.h"

class CCheckSumThread : public IntThreadControl {
 public:
  // Relative names of this worker's share; what they view outlives the worker.
  std::vector<std::string_view> names;
  std::vector<uint32_t> weights;   // one per name: the file's expected size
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
  // Relative name -> fingerprint; written by the worker only, read once it ended.
  FingerprintMap results;

 protected:
  // Fingerprints names in order: each file that exists (a folder counts) gets
  // an entry in results (the first one stays when a name repeats); progress
  // grows by the name's weight whether the file exists or not.
  void Run() override;
};
