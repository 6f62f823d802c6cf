// File::CopyRange: the system's copy first, then the portable one for the rest.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/Errors.h"
#include "platform/FileSystem.h"

namespace platform {

namespace {

// Large enough that the calls cost nothing beside the bytes, small enough to
// stay in the processor's caches.
constexpr uint32_t kCopyBlock = 1 << 20;

}  // namespace

bool File::CopyRangeDirect(File&, uint64_t, uint64_t, uint64_t* copied) {
  *copied = 0;
  return true;
}

bool File::CopyRange(File& from, uint64_t fromOffset, uint64_t length) {
  uint64_t copied = 0;
  if (!CopyRangeDirect(from, fromOffset, length, &copied)) return false;
  if (copied >= length) return true;
  if (!from.Seek(fromOffset + copied)) return false;
  const auto block = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(std::min<uint64_t>(length - copied, kCopyBlock)));
  for (uint64_t left = length - copied; left > 0;) {
    const auto want = static_cast<uint32_t>(std::min<uint64_t>(left, kCopyBlock));
    uint32_t got = 0;
    if (!from.Read(block.get(), want, &got)) return false;
    if (got != want) {
      SetLastError(kErrorHandleEof);
      return false;
    }
    if (!Write(block.get(), want)) return false;
    left -= want;
  }
  return true;
}

}  // namespace platform
