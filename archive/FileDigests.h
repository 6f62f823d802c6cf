// The strong digests of a file computed while its bytes pass by once, so that a
// file the patcher writes is checked against its SHA-256 (release manifest)
// and its SHA-1 (check list) without being read again for each.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/Sha1.h"
#include "platform/ThreadSafety.h"

namespace CryptoPP {
class SHA256;
}

// Which digests to compute. A file the signed manifest vouches for is judged by
// its SHA-256 alone, one without by the check list's SHA-1 alone: computing only
// the one that is asked for keeps the read-back at the disk's pace.
struct DigestKinds {
  bool sha256 = true;
  bool sha1 = true;
};

// The digests asked for; the others stay empty.
struct FileDigests {
  std::string sha256;      // the 32 raw bytes
  std::string sha1Report;  // as the check list's digests read: "%02X" per byte, no blanks
};

class CFileHasher {
 public:
  explicit CFileHasher(DigestKinds kinds = {});
  ~CFileHasher();
  CFileHasher(const CFileHasher&) = delete;
  CFileHasher& operator=(const CFileHasher&) = delete;

  // The next bytes of the file, in order.
  void Update(const void* data, size_t size);
  // The digests of everything passed to Update; the hasher is spent.
  FileDigests Final();

 private:
  DigestKinds kinds;
  std::unique_ptr<CryptoPP::SHA256> sha256;
  CSHA1 sha1;
};

// A CFileHasher on a thread of its own, so that the thread that reads the bytes
// goes on at once: Update copies them into a buffer, which the thread digests
// once it is full, while at most a few buffers wait. Where no thread can start,
// Update digests the bytes itself. Used by one thread.
class CHashingThread {
 public:
  explicit CHashingThread(DigestKinds kinds);
  // Ends the thread; bytes still waiting are dropped.
  ~CHashingThread();
  CHashingThread(const CHashingThread&) = delete;
  CHashingThread& operator=(const CHashingThread&) = delete;

  void Update(const void* data, size_t size);
  // Waits until every byte is digested; the hasher is spent.
  FileDigests Final();

 private:
  static constexpr size_t kBufferSize = 1 << 20;
  static constexpr size_t kBuffers = 4;
  struct Buffer {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
  };

  void Run();
  // Hands the filling buffer to the thread and waits for a free one.
  void Send();

  const bool any;  // any digest is asked for
  CFileHasher hasher;
  platform::CMutex lock;
  std::condition_variable filled;  // a buffer waits, or the end is asked for
  std::condition_variable freed;   // a buffer came back
  std::deque<Buffer> waiting OSTREND_GUARDED_BY(lock);
  std::vector<Buffer> spare OSTREND_GUARDED_BY(lock);
  bool ending OSTREND_GUARDED_BY(lock) = false;    // no more buffers come: digest what waits and end
  bool dropping OSTREND_GUARDED_BY(lock) = false;  // end without digesting what waits
  Buffer filling;  // the caller's own
  std::thread thread;  // not joinable: digested in Update
};
