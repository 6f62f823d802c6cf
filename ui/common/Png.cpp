/*
 * Decodes PNG bytes, held in memory or embedded as resources, into packed top-down BGRA CPixels,
 * then adjusts their alpha in place. DecodePng reads the header first and refuses oversized
 * pictures before it allocates anything. Only after that does it have libpng convert the image to
 * BGRA, and it fills out only when every step succeeds. Premultiply, KeyOutMagenta and MakeOpaque
 * each walk the buffer one 4-byte pixel at a time.
 */
#include "ui/common/Png.h"

#include <png.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "ui/common/Resources.h"

namespace {

// png_image's own storage, freed on every path.
struct CPngImage {
  png_image image;
  CPngImage() {
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
  }
  // Frees libpng's read state on every early return as well as on success.
  ~CPngImage() { png_image_free(&image); }
  CPngImage(const CPngImage&) = delete;
  CPngImage& operator=(const CPngImage&) = delete;
};

}  // namespace

bool DecodePng(const uint8_t* data, size_t size, CPixels& out) {
  if (!data || size == 0) return false;
  CPngImage png;
  if (!png_image_begin_read_from_memory(&png.image, data, size)) return false;
  // The header alone can claim gigabytes: nothing larger than a picture the
  // window could show is decoded.
  if (static_cast<uint64_t>(png.image.width) * png.image.height > kMaxPngPixels) return false;
  // Read before the next line replaces format, which loses the original alpha flag.
  const bool hadAlpha = (png.image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  png.image.format = PNG_FORMAT_BGRA;
  // For BGRA this is width*height*4 bytes, so a 4096x4096 picture needs 64 MB.
  std::vector<uint8_t> bgra(PNG_IMAGE_SIZE(png.image));
  // A row stride of 0 lets libpng use the minimum stride, so rows come out packed with no padding.
  if (!png_image_finish_read(&png.image, nullptr, bgra.data(), 0, nullptr)) return false;
  out.width = static_cast<int>(png.image.width);
  out.height = static_cast<int>(png.image.height);
  out.hadAlpha = hadAlpha;
  out.bgra = std::move(bgra);
  return true;
}

void Premultiply(CPixels& pixels) {
  // Stopping at i + 3 < size skips any partial pixel at the end of the buffer.
  for (size_t i = 0; i + 3 < pixels.bgra.size(); i += 4) {
    const unsigned alpha = pixels.bgra[i + 3];
    // Example: a colour byte of 200 at alpha 128 becomes 200*128/255 = 100.
    for (size_t c = 0; c < 3; ++c) pixels.bgra[i + c] = static_cast<uint8_t>(pixels.bgra[i + c] * alpha / 255);
  }
}

void KeyOutMagenta(CPixels& pixels) {
  for (size_t i = 0; i + 3 < pixels.bgra.size(); i += 4) {
    uint8_t* p = &pixels.bgra[i];
    // In BGRA order this tests blue 255, green 0 and red 255.
    if (p[0] == 255 && p[1] == 0 && p[2] == 255) {
      p[0] = p[1] = p[2] = p[3] = 0;
    } else {
      p[3] = 255;
    }
  }
}

void MakeOpaque(CPixels& pixels) {
  for (size_t i = 3; i < pixels.bgra.size(); i += 4) pixels.bgra[i] = 255;
}

bool DecodeResource(int id, CPixels& out) {
  const ResourceImage resource = FindResourcePng(id);
  return DecodePng(resource.data, resource.size, out);
}
