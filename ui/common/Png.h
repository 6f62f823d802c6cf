// The pictures' pixels, whatever toolkit draws them: PNG decoding (libpng) and
// the two pixel treatments the window needs (premultiplied alpha for the skin,
// magenta as the transparent colour of bitmaps). Both systems decode with this
// code, so they draw the same pixels.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// A decoded picture: 4 bytes a pixel, in the order blue, green, red, alpha (the
// byte order of cairo's ARGB32 and of a 32-bit Windows DIB on little-endian
// machines), rows top-down without padding.
struct CPixels {
  int width = 0;
  int height = 0;
  bool hadAlpha = false;  // the PNG itself carried an alpha channel
  std::vector<uint8_t> bgra;
};

// The most pixels a decoded picture may have (4096 x 4096: 64 MB decoded).
inline constexpr uint64_t kMaxPngPixels = uint64_t{4096} * 4096;

// Decodes a PNG held in memory. False when it is not a PNG libpng can read,
// or it has more than kMaxPngPixels pixels.
bool DecodePng(const uint8_t* data, size_t size, CPixels& out);
// Each colour byte becomes value * alpha / 255 (integer division); alpha stays.
void Premultiply(CPixels& pixels);
// Magenta (255, 0, 255) pixels become fully transparent, all others opaque.
void KeyOutMagenta(CPixels& pixels);
// Every pixel opaque: bitmaps are, and a stray alpha channel is not part of
// their look.
void MakeOpaque(CPixels& pixels);
// Resource id (ui/common/Resources.h) decoded; false when there is no such
// resource or it does not decode.
bool DecodeResource(int id, CPixels& out);
