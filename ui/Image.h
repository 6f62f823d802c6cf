// Pictures of the desktop front end: PNG decoding (libpng), the two pixel
// treatments the window needs (premultiplied alpha for the skin, magenta as the
// transparent colour of bitmaps), and cairo surfaces held by RAII.
#pragma once
#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// A cairo surface, released with its owner.
class CSurface {
 public:
  CSurface() = default;
  explicit CSurface(cairo_surface_t* surface) : surface(surface) {}
  ~CSurface() { Reset(); }
  CSurface(CSurface&& other) noexcept : surface(other.surface) { other.surface = nullptr; }
  CSurface& operator=(CSurface&& other) noexcept {
    if (this != &other) {
      Reset();
      surface = other.surface;
      other.surface = nullptr;
    }
    return *this;
  }
  CSurface(const CSurface&) = delete;
  CSurface& operator=(const CSurface&) = delete;

  bool Loaded() const { return surface != nullptr; }
  cairo_surface_t* Get() const { return surface; }
  int Width() const { return surface ? cairo_image_surface_get_width(surface) : 0; }
  int Height() const { return surface ? cairo_image_surface_get_height(surface) : 0; }
  void Reset() {
    if (surface) cairo_surface_destroy(surface);
    surface = nullptr;
  }

 private:
  cairo_surface_t* surface = nullptr;
};

// A decoded picture: 4 bytes a pixel, in the order blue, green, red, alpha (the
// byte order of cairo's ARGB32 on this platform), rows without padding.
struct CPixels {
  int width = 0;
  int height = 0;
  bool hadAlpha = false;  // the PNG itself carried an alpha channel
  std::vector<uint8_t> bgra;
};

// Decodes a PNG held in memory. False when it is not a PNG libpng can read.
bool DecodePng(const uint8_t* data, size_t size, CPixels& out);
// Each colour byte becomes value * alpha / 255 (integer division); alpha stays.
void Premultiply(CPixels& pixels);
// Magenta (255, 0, 255) pixels become fully transparent, all others opaque.
void KeyOutMagenta(CPixels& pixels);
// An ARGB32 surface holding a copy of pixels (which must be premultiplied).
CSurface MakeSurface(const CPixels& pixels);

// Resource id decoded as a bitmap (magenta see-through when keyed); an empty
// surface when there is no such resource or it does not decode.
CSurface LoadBitmap(int id, bool magentaKey);
