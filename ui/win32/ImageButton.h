// An image button on Windows: an owner-drawn push button (BS_OWNERDRAW) that
// shows one image a state (hover, normal, pressed, checked, disabled; chosen
// by SelectButtonImage, ui/common/Layout.h), sized to its hover image, with no
// text, no border and no focus mark, the image not moving while pressed. The
// mouse's coming and going is followed with TrackMouseEvent. Images are
// copied unchanged: on the colour-keyed patcher window their magenta pixels
// show what lies beneath. A click sends WM_COMMAND with the control's number
// to the parent, as any push button does. Window thread only.
#pragma once
#include <windows.h>

#include <array>

#include "ui/common/Layout.h"
#include "ui/win32/Bitmap.h"
#include "ui/win32/Gdi.h"

namespace win32ui {

class CImageButton {
 public:
  // Resource ids by slot (0: no image).
  explicit CImageButton(const layout::ImageIds& ids, ImageUse use = ImageUse::Opaque);
  CImageButton(const CImageButton&) = delete;
  CImageButton& operator=(const CImageButton&) = delete;

  // Creates the control, hidden, with its top-left corner at x, y of parent;
  // false when it cannot be made.
  bool Create(HWND parent, int id, int x, int y);
  HWND Handle() const { return window.Get(); }
  void Show(bool shown);
  bool Shown() const;
  void SetChecked(bool on);
  // The mouse is taken to be away (its leaving is not reported while the
  // window is hidden).
  void Leave();
  // The parent's WM_DRAWITEM for this control.
  void Draw(const DRAWITEMSTRUCT& item) const;

 private:
  static LRESULT CALLBACK Subclassed(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  std::array<CDib, kImageSlots> images;
  ImageUse use;
  bool checked = false;
  bool hover = false;
  WNDPROC buttonProc = nullptr;
  CWindowHandle window;
};

}  // namespace win32ui
