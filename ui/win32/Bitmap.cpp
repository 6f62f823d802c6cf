/*
 * Turns a decoded image resource into a 32-bit top-down DIB section and draws it onto a device
 * context. LoadDib decodes the resource, prepares the pixels for their use, then has CDib::Make
 * copy them into a new section; DrawCopied and DrawBlended select that section into a memory DC to
 * draw it.
 */
#include "ui/win32/Bitmap.h"

#include <cstring>

namespace win32ui {

// Resets first, so a failed call leaves an empty CDib; the buffer must hold exactly width*height*4
// bytes (2x3 pixels need 24).
bool CDib::Make(const CPixels& pixels) {
  bitmap.Reset();
  bits = nullptr;
  width = height = 0;
  if (pixels.width <= 0 || pixels.height <= 0 ||
      pixels.bgra.size() != static_cast<size_t>(pixels.width) * pixels.height * 4) {
    return false;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = pixels.width;
  info.bmiHeader.biHeight = -pixels.height;  // top-down, as decoded
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* made = nullptr;
  bitmap.Reset(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &made, nullptr, 0));
  if (!bitmap || !made) {
    bitmap.Reset();
    return false;
  }
  std::memcpy(made, pixels.bgra.data(), pixels.bgra.size());
  ::GdiFlush();
  bits = made;
  width = pixels.width;
  height = pixels.height;
  return true;
}

CDib LoadDib(int id, ImageUse use) {
  CDib dib;
  CPixels pixels;
  if (!DecodeResource(id, pixels)) return dib;
  switch (use) {
    case ImageUse::Opaque:
      MakeOpaque(pixels);
      break;
    case ImageUse::MagentaKey:
      KeyOutMagenta(pixels);
      Premultiply(pixels);
      break;
    case ImageUse::Skin:
      // A skin image without its own alpha gives an empty CDib.
      if (!pixels.hadAlpha) return dib;
      Premultiply(pixels);
      break;
  }
  dib.Make(pixels);
  return dib;
}

void DrawCopied(HDC dc, const CDib& dib, int x, int y, int width, int height) {
  if (!dib.Loaded()) return;
  // A negative or oversized width means the whole width (-1 on a 40-pixel DIB draws 40).
  if (width < 0 || width > dib.Width()) width = dib.Width();
  if (height < 0 || height > dib.Height()) height = dib.Height();
  if (width == 0 || height == 0) return;
  CMemoryDC source(dc);
  CSelection selected(source.Get(), dib.Get());
  ::BitBlt(dc, x, y, width, height, source.Get(), 0, 0, SRCCOPY);
}

void DrawBlended(HDC dc, const CDib& dib, int x, int y) {
  if (!dib.Loaded()) return;
  CMemoryDC source(dc);
  CSelection selected(source.Get(), dib.Get());
  // Per-pixel alpha at full constant opacity, so the pixels must already be premultiplied.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ::AlphaBlend(dc, x, y, dib.Width(), dib.Height(), source.Get(), 0, 0, dib.Width(), dib.Height(), blend);
}

}  // namespace win32ui
