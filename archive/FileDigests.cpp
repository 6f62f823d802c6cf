/*
 * Computes SHA-256 and SHA-1 over a stream of bytes, either directly in CFileHasher or on a worker
 * thread in CHashingThread. The caller copies bytes into its one filling buffer. When the buffer
 * is full, Send queues it and takes a spare, while Run digests the waiting buffers in order and
 * hands them back. Final queues the partly filled buffer, sets ending and joins before reading the
 * hasher. The destructor sets dropping, so queued bytes are discarded.
 */
#include "archive/FileDigests.h"

#include <cryptopp/config_int.h>
#include <cryptopp/secblock.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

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
    // Pieces of at most 2^30 bytes keep each length within the SHA-1's 32-bit parameter.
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

CHashingThread::CHashingThread(DigestKinds kinds) : any(kinds.sha256 || kinds.sha1), hasher(kinds) {
  if (!any) return;
  for (size_t i = 0; i < kBuffers; ++i) {
    spare.push_back(Buffer{std::make_unique_for_overwrite<uint8_t[]>(kBufferSize), 0});
  }
  // One of the four buffers becomes the caller's filling buffer, which leaves three spare.
  filling = std::move(spare.back());
  spare.pop_back();
  try {
    // If the thread cannot start, it stays not joinable, and Update then digests the bytes itself.
    thread = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // Digested in Update instead.
  }
}

CHashingThread::~CHashingThread() {
  {
    platform::CMutexLock hold(lock);
    ending = true;
    dropping = true;
  }
  filled.notify_one();
  if (thread.joinable()) thread.join();
}

void CHashingThread::Update(const void* data, size_t size) {
  if (!any) return;
  if (!thread.joinable()) {
    hasher.Update(data, size);
    return;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const size_t take = std::min(size, kBufferSize - filling.size);
    std::memcpy(filling.bytes.get() + filling.size, bytes, take);
    filling.size += take;
    bytes += take;
    size -= take;
    if (filling.size == kBufferSize) Send();
  }
}

void CHashingThread::Send() {
  platform::CMutexLock hold(lock);
  waiting.push_back(std::move(filling));
  filled.notify_one();
  while (spare.empty()) hold.Wait(freed);
  filling = std::move(spare.back());
  spare.pop_back();
  filling.size = 0;
}

FileDigests CHashingThread::Final() {
  if (thread.joinable()) {
    {
      platform::CMutexLock hold(lock);
      // An empty filling buffer is not queued.
      if (filling.size > 0) waiting.push_back(std::move(filling));
      ending = true;
    }
    filled.notify_one();
    thread.join();
  }
  return hasher.Final();
}

void CHashingThread::Run() {
  platform::CMutexLock hold(lock);
  for (;;) {
    while (!ending && waiting.empty()) hold.Wait(filled);
    // After ending, the loop keeps digesting until the queue is empty. Dropping ends it at once.
    if (dropping || waiting.empty()) return;
    Buffer next = std::move(waiting.front());
    waiting.pop_front();
    // The lock is released while hashing so that Send can queue the next buffer at the same time.
    hold.Unlock();
    hasher.Update(next.bytes.get(), next.size);
    hold.Lock();
    spare.push_back(std::move(next));
    freed.notify_one();
  }
}
