// Pictures of the GTK window: cairo surfaces held by RAII, made from the
// pixels that ui/common/Png decodes.
#pragma once
#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ui/common/Png.h"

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

// An ARGB32 surface holding a copy of pixels (which must be premultiplied).
CSurface MakeSurface(const CPixels& pixels);

// Resource id decoded as a bitmap (magenta see-through when keyed); an empty
// surface when there is no such resource or it does not decode.
CSurface LoadBitmap(int id, bool magentaKey);
