#include "archive/FileDigests.h"

#include <cryptopp/config_int.h>
#include <cryptopp/secblock.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <cstdint>

#include "archive/StrongDigest.h"

CFileHasher::CFileHasher(DigestKinds kinds) : kinds(kinds), sha256(std::make_unique<CryptoPP::SHA256>()) {
  sha1.Reset();
}

CFileHasher::~CFileHasher() = default;

void CFileHasher::Update(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (kinds.sha256) sha256->Update(bytes, size);
  if (!kinds.sha1) return;
  // The SHA-1 takes 32-bit lengths.
  while (size > 0) {
    const auto piece = static_cast<uint32_t>(std::min<size_t>(size, 1u << 30));
    sha1.Update(bytes, piece);
    bytes += piece;
    size -= piece;
  }
}

FileDigests CFileHasher::Final() {
  FileDigests digests;
  if (kinds.sha256) {
    digests.sha256.assign(kSha256Length, '\0');
    sha256->Final(reinterpret_cast<CryptoPP::byte*>(digests.sha256.data()));
  }
  if (kinds.sha1) {
    sha1.Final();
    sha1.Report(&digests.sha1Report, CSHA1::ReportHex, true);
  }
  return digests;
}
