// Adler-32 as zlib defines it (initial value 1), computed with ISA-L (internal).
#pragma once
#include <isa-l/igzip_lib.h>

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kAdlerInitial = 1;

inline uint32_t AdlerUpdate(uint32_t adler, const void* data, size_t length) {
  if (length == 0) return adler;
  return isal_adler32(adler, static_cast<const unsigned char*>(data), length);
}
