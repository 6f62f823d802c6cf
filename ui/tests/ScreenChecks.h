// What both systems' window tests read back from a screen: a pixel, the
// images compiled into the program as stored, and the white text of a message
// dialog. Free of any toolkit, so that the GTK tests and the Windows tests
// (under Wine) share it.
#pragma once
#include <cstdint>
#include <cstdlib>

#include <algorithm>
#include <map>
#include <utility>

#include "ui/common/Png.h"

namespace windowchecks {

struct CRgb {
  int r = 0, g = 0, b = 0;
  uint32_t Packed() const { return static_cast<uint32_t>(r << 16 | g << 8 | b); }
  bool Dark() const { return r + g + b < 150; }
  bool White() const { return r > 225 && g > 225 && b > 225; }
  // Within tolerance on every channel (the X server's and the toolkits'
  // rounding of what is blended).
  bool Near(const CRgb& other, int tolerance = 2) const {
    return std::abs(r - other.r) <= tolerance && std::abs(g - other.g) <= tolerance && std::abs(b - other.b) <= tolerance;
  }
};

// A pixel of an image compiled into the program, as stored (for the picture:
// where it is opaque); alpha in *alpha when asked.
inline CRgb ResourceRgb(int id, int x, int y, int* alpha = nullptr) {
  static std::map<int, CPixels> decoded;
  auto found = decoded.find(id);
  if (found == decoded.end()) {
    CPixels pixels;
    if (!DecodeResource(id, pixels)) return CRgb{-1, -1, -1};
    found = decoded.emplace(id, std::move(pixels)).first;
  }
  const CPixels& pixels = found->second;
  if (x < 0 || y < 0 || x >= pixels.width || y >= pixels.height) return CRgb{-1, -1, -1};
  const uint8_t* p = &pixels.bgra[(static_cast<size_t>(y) * pixels.width + x) * 4];
  if (alpha) *alpha = p[3];
  return CRgb{p[2], p[1], p[0]};
}

// Where the white text of a dialog lies on shot (anything with At(x, y)
// returning a colour with White()): the dialog's columns of its leftmost and
// rightmost white pixel, and how many rows of text (runs of lines with white
// in them) it holds.
struct CTextExtent {
  int leftmost = 0, rightmost = -1, rows = 0;
};
template <typename Shot>
CTextExtent WhiteText(const Shot& shot, int left, int top, int width, int height) {
  CTextExtent text{width, -1, 0};
  bool inRow = false;
  for (int y = 0; y < height; ++y) {
    bool any = false;
    for (int x = 0; x < width; ++x) {
      if (!shot.At(left + x, top + y).White()) continue;
      any = true;
      text.leftmost = std::min(text.leftmost, x);
      text.rightmost = std::max(text.rightmost, x);
    }
    if (any && !inRow) ++text.rows;
    inRow = any;
  }
  return text;
}

}  // namespace windowchecks
