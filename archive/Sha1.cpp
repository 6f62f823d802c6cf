#include "archive/Sha1.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "archive/Sha1Transform.h"
#include "platform/FileSystem.h"

namespace {

constexpr uint32_t kInitialState[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
// HashFile reads the file in blocks of this size, a multiple of 64 so that every
// block is transformed straight from the read buffer. 8000-byte reads cost about
// 13 % of the throughput (bench/bench_archive.cpp); the digest does not depend on
// the block size.
constexpr uint32_t kFileBlock = 1 << 17;

// Buffering shared by both facilities: whole blocks go straight from the input to
// the transform, the rest waits in buffer.
void AddBytes(uint32_t state[5], uint32_t& countLow, uint32_t& countHigh, uint8_t buffer[64],
              const uint8_t* data, uint32_t length, bool littleEndianWords) {
  const uint32_t index = (countLow >> 3) & 63;
  const uint32_t bits = length << 3;
  countLow += bits;
  if (countLow < bits) ++countHigh;
  countHigh += length >> 29;
  uint32_t done = 0;
  if (index + length > 63) {
    done = 64 - index;
    std::memcpy(buffer + index, data, done);
    sha1detail::TransformBlocks(state, buffer, 1, littleEndianWords);
    const uint32_t whole = (length - done) / 64;
    if (whole > 0) sha1detail::TransformBlocks(state, data + done, whole, littleEndianWords);
    done += whole * 64;
    std::memcpy(buffer, data + done, length - done);
  } else if (length > 0) {
    std::memcpy(buffer + index, data, length);
  }
}

// Pads with 0x80, zeros up to 448 bits modulo 512 and the 64-bit bit count, then
// writes the state words big-endian.
void Finish(uint32_t state[5], uint32_t& countLow, uint32_t& countHigh, uint8_t buffer[64],
            uint8_t digest[20], bool littleEndianWords) {
  uint8_t count[8];
  for (int i = 0; i < 8; ++i) {
    const uint32_t word = i < 4 ? countHigh : countLow;
    count[i] = static_cast<uint8_t>(word >> ((3 - (i & 3)) * 8));
  }
  const uint8_t pad[64] = {0x80};
  const uint32_t used = (countLow >> 3) & 63;
  const uint32_t padLength = used < 56 ? 56 - used : 120 - used;
  AddBytes(state, countLow, countHigh, buffer, pad, padLength, littleEndianWords);
  AddBytes(state, countLow, countHigh, buffer, count, 8, littleEndianWords);
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<uint8_t>(state[i >> 2] >> ((3 - (i & 3)) * 8));
  // Leave no trace of the message behind.
  std::memset(buffer, 0, 64);
  std::memset(state, 0, 5 * sizeof(uint32_t));
  countLow = countHigh = 0;
  sha1detail::TransformBlocks(state, buffer, 1, littleEndianWords);
}

}  // namespace

void Sha1Init(Sha1Context* context) {
  std::memcpy(context->state, kInitialState, sizeof kInitialState);
  context->countLow = context->countHigh = 0;
  std::memset(context->buffer, 0, sizeof context->buffer);
}

void Sha1Update(Sha1Context* context, const void* data, uint32_t length) {
  AddBytes(context->state, context->countLow, context->countHigh, context->buffer,
           static_cast<const uint8_t*>(data), length, false);
}

void Sha1Final(uint8_t digest[20], Sha1Context* context) {
  Finish(context->state, context->countLow, context->countHigh, context->buffer, digest, false);
}

CSHA1::CSHA1() {
  std::memset(digest, 0, sizeof digest);
  Reset();
}

CSHA1::~CSHA1() { Reset(); }

void CSHA1::Reset() {
  std::memcpy(state, kInitialState, sizeof kInitialState);
  countLow = countHigh = 0;
  std::memset(buffer, 0, sizeof buffer);
}

void CSHA1::Update(const void* data, uint32_t length) {
  AddBytes(state, countLow, countHigh, buffer, static_cast<const uint8_t*>(data), length, true);
}

void CSHA1::Final() { Finish(state, countLow, countHigh, buffer, digest, true); }

bool CSHA1::HashFile(const std::string& path) {
  std::unique_ptr<platform::File> file = platform::Fs().Open(path, platform::OpenMode::Read);
  if (!file) return false;
  uint64_t fileLength = 0;
  if (!file->Length(&fileLength)) return false;
  // The length is measured once; files of 2 GiB or more are outside the format.
  const uint32_t length = static_cast<uint32_t>(fileLength);
  std::vector<uint8_t> block(std::min(length, kFileBlock));
  for (uint32_t left = length; left > 0;) {
    const uint32_t want = left < kFileBlock ? left : kFileBlock;
    uint32_t got = 0;
    // A file that shrank while being read has no digest.
    if (!file->Read(block.data(), want, &got) || got != want) return false;
    Update(block.data(), want);
    left -= want;
  }
  return true;
}

void CSHA1::Report(std::string* out, int type, bool compact) const {
  if (type != ReportHex && type != ReportDigit) {
    *out = "Error: Unknown report type!";
    return;
  }
  char piece[8];
  for (int i = 0; i < 20; ++i) {
    const char* separator = (i == 0 || compact) ? "" : " ";
    std::snprintf(piece, sizeof piece, type == ReportHex ? "%s%02X" : "%s%u", separator, digest[i]);
    out->append(piece);
  }
}
