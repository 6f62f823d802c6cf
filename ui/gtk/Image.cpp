/*
 * Copies decoded BGRA pixels into cairo ARGB32 image surfaces. Resource bitmaps are first either
 * magenta-keyed or made opaque.
 */
#include "ui/gtk/Image.h"

#include <cstring>
#include <utility>

CSurface MakeSurface(const CPixels& pixels) {
  if (pixels.width <= 0 || pixels.height <= 0) return CSurface();
  CSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels.width, pixels.height));
  if (cairo_surface_status(surface.Get()) != CAIRO_STATUS_SUCCESS) return CSurface();
  // Flush before writing the data directly, and mark it dirty afterwards so cairo picks up the
  // writes.
  cairo_surface_flush(surface.Get());
  unsigned char* target = cairo_image_surface_get_data(surface.Get());
  const int stride = cairo_image_surface_get_stride(surface.Get());
  const size_t row = static_cast<size_t>(pixels.width) * 4;
  // Copied row by row because cairo's stride can exceed width*4, while the source rows are exactly
  // width*4 bytes.
  for (int y = 0; y < pixels.height; ++y) std::memcpy(target + static_cast<size_t>(y) * stride, &pixels.bgra[y * row], row);
  cairo_surface_mark_dirty(surface.Get());
  return surface;
}

CSurface LoadBitmap(int id, bool magentaKey) {
  CPixels pixels;
  if (!DecodeResource(id, pixels)) return CSurface();
  // Both treatments leave each pixel either fully transparent with zero colour or at alpha 255,
  // which is already valid premultiplied ARGB32.
  if (magentaKey) {
    KeyOutMagenta(pixels);
  } else {
    MakeOpaque(pixels);
  }
  return MakeSurface(pixels);
}
