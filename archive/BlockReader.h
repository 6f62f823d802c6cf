// Checksums of ranges of a file read through one large block, so that ranges
// that follow each other (an archive's entries in stored order) cost one read
// per block, and a range on its own costs no more than its bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/FileSystem.h"

class CBlockReader {
 public:
  static constexpr uint32_t kBlockSize = 1 << 20;

  explicit CBlockReader(platform::File& file) : file(file) {}

  // Adler-32 (initial value 1) of the length bytes at offset; false when they
  // cannot all be read. Moves the file's position.
  bool Checksum(uint64_t offset, uint64_t length, uint32_t* adler);
  // No read goes past end (bytes after it may still be being written); the
  // default is no limit.
  void LimitTo(uint64_t end) { limit = end; }
  // Sees every byte that Checksum sums, in the order summed (optional).
  std::function<void(const uint8_t* data, size_t size)> passing;

 private:
  // Reads at offset: a whole block when offset continues the last read, else
  // only the want bytes asked for (up to a block).
  bool Fill(uint64_t offset, uint64_t want);

  platform::File& file;
  std::unique_ptr<uint8_t[]> block;
  uint64_t blockStart = 0;
  uint32_t blockFill = 0;
  uint64_t limit = UINT64_MAX;
};
