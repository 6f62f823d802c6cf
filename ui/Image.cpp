/*
 * Turns PNG resources into cairo image surfaces. DecodePng has libpng convert any readable PNG
 * into a tightly packed BGRA buffer. Premultiply or KeyOutMagenta then rewrite that buffer in
 * place, and MakeSurface copies it row by row into an ARGB32 surface. LoadBitmap chains these
 * steps for a resource id and makes every pixel opaque unless the magenta key is asked for.
 */
#include "ui/Image.h"

#include <png.h>

#include <cstring>
#include <utility>

#include "ui/Resources.h"

namespace {

// png_image's own storage, freed on every path.
struct CPngImage {
  png_image image;
  CPngImage() {
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
  }
  ~CPngImage() { png_image_free(&image); }
};

}  // namespace

bool DecodePng(const uint8_t* data, size_t size, CPixels& out) {
  if (!data || size == 0) return false;
  CPngImage png;
  if (!png_image_begin_read_from_memory(&png.image, data, size)) return false;
  // The source's alpha flag must be read before format is overwritten, since BGRA always carries
  // alpha.
  const bool hadAlpha = (png.image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  png.image.format = PNG_FORMAT_BGRA;
  // PNG_IMAGE_SIZE follows the new format, so the buffer holds width*height*4 bytes; a 10x2
  // picture gives 80.
  std::vector<uint8_t> bgra(PNG_IMAGE_SIZE(png.image));
  // Stride 0 asks for packed rows, as CPixels expects. On failure out is left untouched.
  if (!png_image_finish_read(&png.image, nullptr, bgra.data(), 0, nullptr)) return false;
  out.width = static_cast<int>(png.image.width);
  out.height = static_cast<int>(png.image.height);
  out.hadAlpha = hadAlpha;
  out.bgra = std::move(bgra);
  return true;
}

void Premultiply(CPixels& pixels) {
  for (size_t i = 0; i + 3 < pixels.bgra.size(); i += 4) {
    const unsigned alpha = pixels.bgra[i + 3];
    // A value of 200 under alpha 128 becomes 200*128/255 = 100; alpha 255 keeps it, alpha 0 zeroes
    // it.
    for (size_t c = 0; c < 3; ++c) pixels.bgra[i + c] = static_cast<uint8_t>(pixels.bgra[i + c] * alpha / 255);
  }
}

void KeyOutMagenta(CPixels& pixels) {
  for (size_t i = 0; i + 3 < pixels.bgra.size(); i += 4) {
    uint8_t* p = &pixels.bgra[i];
    if (p[0] == 255 && p[1] == 0 && p[2] == 255) {
      p[0] = p[1] = p[2] = p[3] = 0;
    } else {
      p[3] = 255;
    }
  }
}

CSurface MakeSurface(const CPixels& pixels) {
  if (pixels.width <= 0 || pixels.height <= 0) return CSurface();
  CSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels.width, pixels.height));
  if (cairo_surface_status(surface.Get()) != CAIRO_STATUS_SUCCESS) return CSurface();
  // Cairo asks for a flush before its pixel data is written directly, and for mark_dirty
  // afterwards.
  cairo_surface_flush(surface.Get());
  unsigned char* target = cairo_image_surface_get_data(surface.Get());
  const int stride = cairo_image_surface_get_stride(surface.Get());
  const size_t row = static_cast<size_t>(pixels.width) * 4;
  // Source rows lie width*4 bytes apart but target rows lie stride bytes apart, so each row is
  // copied on its own.
  for (int y = 0; y < pixels.height; ++y) std::memcpy(target + static_cast<size_t>(y) * stride, &pixels.bgra[y * row], row);
  cairo_surface_mark_dirty(surface.Get());
  return surface;
}

CSurface LoadBitmap(int id, bool magentaKey) {
  const ResourceImage resource = FindResourcePng(id);
  CPixels pixels;
  if (!DecodePng(resource.data, resource.size, pixels)) return CSurface();
  if (magentaKey) {
    KeyOutMagenta(pixels);
  } else {
    // Bitmaps are opaque; a stray alpha channel is not part of their look.
    for (size_t i = 3; i < pixels.bgra.size(); i += 4) pixels.bgra[i] = 255;
  }
  return MakeSurface(pixels);
}
