// The strong digests of a file computed while its bytes pass by once, so that a
// file the patcher writes is checked against its SHA-256 (release manifest)
// and its SHA-1 (check list) without being read again for each.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "archive/Sha1.h"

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
