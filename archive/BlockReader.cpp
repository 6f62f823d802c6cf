/*
 * Sums ranges of a file through a single buffer that is allocated on first use. Checksum walks the
 * range and calls Fill whenever the offset leaves the bytes held. Each piece goes to Adler-32 and
 * to the optional passing callback.
 */
#include "archive/BlockReader.h"

#include <algorithm>

#include "archive/Adler32.h"

bool CBlockReader::Fill(uint64_t offset, uint64_t want) {
  if (!block) block = std::make_unique_for_overwrite<uint8_t[]>(kBlockSize);
  // When the read continues straight after the last one, a whole block is read ahead. Otherwise
  // only the range itself is read, so a lone 4 KB range costs 4 KB.
  const bool onward = blockFill > 0 && offset == blockStart + blockFill;
  if (offset >= limit) return false;
  const auto size = static_cast<uint32_t>(std::min<uint64_t>(onward ? kBlockSize : std::min<uint64_t>(want, kBlockSize),
                                                             limit - offset));
  uint32_t got = 0;
  blockFill = 0;
  // blockFill is cleared first so that a failed read leaves no stale block. A read of 0 bytes
  // fails, so Checksum stops at the end of the file instead of looping.
  if (!file.Seek(offset) || !file.Read(block.get(), size, &got) || got == 0) return false;
  blockStart = offset;
  blockFill = got;
  return true;
}

bool CBlockReader::Checksum(uint64_t offset, uint64_t length, uint32_t* adler) {
  uint32_t sum = kAdlerInitial;
  while (length > 0) {
    if (offset < blockStart || offset >= blockStart + blockFill) {
      if (!Fill(offset, length)) return false;
    }
    const uint64_t at = offset - blockStart;
    const auto take = static_cast<size_t>(std::min<uint64_t>(length, blockFill - at));
    sum = AdlerUpdate(sum, block.get() + at, take);
    if (passing) passing(block.get() + at, take);
    offset += take;
    length -= take;
  }
  *adler = sum;
  return true;
}
