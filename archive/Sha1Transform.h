// The SHA-1 block transforms behind CSHA1 and the standard routines (internal).
#pragma once
#include <cstddef>
#include <cstdint>

namespace sha1detail {

// Runs the compression function over count consecutive 64-byte blocks. With
// littleEndianWords the message words are read little-endian (the file-digest
// variant), else big-endian (standard SHA-1).
void TransformBlocks(uint32_t state[5], const uint8_t* blocks, size_t count, bool littleEndianWords);

void PortableBlocks(uint32_t state[5], const uint8_t* blocks, size_t count, bool littleEndianWords);
// Only on processors with the SHA extensions.
void ExtensionBlocks(uint32_t state[5], const uint8_t* blocks, size_t count, bool littleEndianWords);

}  // namespace sha1detail
