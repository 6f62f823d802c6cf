// Pictures on Windows: 32-bit top-down DIB sections holding the pixels that
// ui/common/Png decodes, so that both systems draw the same pixels, and the
// two ways the window and the dialogs put them on a device context: copied
// whole (opaque bitmaps, and button images on the colour-keyed window, whose
// magenta pixels then show the picture beneath) or blended by their alpha
// (the skin, and images whose magenta was keyed out to transparent).
#pragma once
#include <windows.h>

#include "ui/common/Png.h"
#include "ui/win32/Gdi.h"

namespace win32ui {

// How a compiled-in image is prepared.
enum class ImageUse {
  Opaque,      // every pixel as stored, alpha 255
  MagentaKey,  // magenta transparent, premultiplied (drawn with DrawBlended)
  Skin,        // alpha as stored, premultiplied (for UpdateLayeredWindow)
};

class CDib {
 public:
  CDib() = default;
  CDib(CDib&&) noexcept = default;
  CDib& operator=(CDib&&) noexcept = default;

  // A DIB section holding a copy of pixels (which must already be prepared
  // as it is to be drawn); false when the system cannot make one.
  bool Make(const CPixels& pixels);
  bool Loaded() const { return static_cast<bool>(bitmap); }
  int Width() const { return width; }
  int Height() const { return height; }
  HBITMAP Get() const { return bitmap.Get(); }
  // The pixels (blue, green, red, alpha; rows top-down), while loaded.
  const void* Bits() const { return bits; }

 private:
  CBitmapHandle bitmap;
  void* bits = nullptr;
  int width = 0, height = 0;
};

// Resource id (ui/common/Resources.h) decoded and prepared for use; an empty
// bitmap when there is none or it does not decode (or, for Skin, carries no
// alpha).
CDib LoadDib(int id, ImageUse use);

// Copies the part of dib that is width x height from its top-left corner (the
// whole of it when width or height is negative) to x, y of dc, unchanged.
void DrawCopied(HDC dc, const CDib& dib, int x, int y, int width = -1, int height = -1);
// Blends dib (premultiplied alpha) over dc at x, y.
void DrawBlended(HDC dc, const CDib& dib, int x, int y);

}  // namespace win32ui
