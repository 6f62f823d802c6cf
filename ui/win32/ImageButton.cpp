/*
 * Loads one image per slot when constructed, makes an owner-drawn BUTTON and subclasses it, and
 * draws the chosen slot when the parent passes on WM_DRAWITEM. The hover flag is set and cleared
 * by Subclassed and by Leave, and the checked flag by SetChecked. These only invalidate the
 * control; Draw reads both flags to choose the image. Create must run before Show, SetChecked or
 * Leave can touch a window.
 */
#include "ui/win32/ImageButton.h"

namespace win32ui {

// A slot whose id is 0 stays an empty CDib, which Draw then reports to SelectButtonImage as
// absent.
CImageButton::CImageButton(const layout::ImageIds& ids, ImageUse use) : use(use) {
  for (int slot = 0; slot < kImageSlots; ++slot) {
    if (ids[slot] != 0) images[slot] = LoadDib(ids[slot], use);
  }
}

bool CImageButton::Create(HWND parent, int id, int x, int y) {
  // The control takes the hover image's size, or the normal image's when hover did not load; with
  // neither, it is 0 x 0.
  const CDib& first = images[kImageHover].Loaded() ? images[kImageHover] : images[kImageNormal];
  window.Reset(::CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | BS_OWNERDRAW, x, y, first.Width(), first.Height(),
                                 parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 ::GetModuleHandleW(nullptr), nullptr));
  if (!window) return false;
  ::SetWindowLongPtrW(window.Get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // The user data is set before the procedure is swapped, so Subclassed finds self from its first
  // message; the button class's own procedure is kept for forwarding.
  buttonProc = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(window.Get(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CImageButton::Subclassed)));
  return true;
}

void CImageButton::Show(bool shown) {
  // SW_SHOWNA shows the control without activating it, so focus stays where it is.
  if (window && Shown() != shown) ::ShowWindow(window.Get(), shown ? SW_SHOWNA : SW_HIDE);
}

bool CImageButton::Shown() const { return window && ::IsWindowVisible(window.Get()); }

void CImageButton::SetChecked(bool on) {
  checked = on;
  if (window) ::InvalidateRect(window.Get(), nullptr, FALSE);
}

void CImageButton::Leave() {
  if (!hover) return;
  hover = false;
  if (window) ::InvalidateRect(window.Get(), nullptr, FALSE);
}

LRESULT CALLBACK CImageButton::Subclassed(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CImageButton*>(::GetWindowLongPtrW(handle, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(handle, message, wParam, lParam);
  switch (message) {
    case WM_MOUSEMOVE:
      // TME_LEAVE reports only once, so it is armed again each time the mouse enters.
      if (!self->hover) {
        self->hover = true;
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, handle, 0};
        ::TrackMouseEvent(&track);
        ::InvalidateRect(handle, nullptr, FALSE);
      }
      break;
    case WM_MOUSELEAVE:
      self->hover = false;
      ::InvalidateRect(handle, nullptr, FALSE);
      break;
    case WM_ERASEBKGND:
      return 1;  // the image covers the whole control
    case WM_SETFOCUS:
      // Keys stay with the window; the button keeps no focus of its own.
      ::SetFocus(::GetParent(handle));
      return 0;
    default:
      break;
  }
  // Mouse messages that only update hover still reach the button's own procedure, which is what
  // turns them into clicks.
  return ::CallWindowProcW(self->buttonProc, handle, message, wParam, lParam);
}

void CImageButton::Draw(const DRAWITEMSTRUCT& item) const {
  std::array<bool, kImageSlots> present{};
  for (int slot = 0; slot < kImageSlots; ++slot) present[slot] = images[slot].Loaded();
  const bool disabled = (item.itemState & ODS_DISABLED) != 0;
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  const int slot = SelectButtonImage(present, disabled, checked, pressed, hover);
  // A negative slot means there is no usable image for this state, so nothing is drawn.
  if (slot < 0) return;
  const CDib& image = images[slot];
  // Centred in the control when smaller (the check mark in its box).
  const int width = item.rcItem.right - item.rcItem.left, height = item.rcItem.bottom - item.rcItem.top;
  // For example, a control 20 wide with a 14-wide image gives x = left + 3.
  const int x = item.rcItem.left + (width - image.Width()) / 2, y = item.rcItem.top + (height - image.Height()) / 2;
  if (image.Width() < width || image.Height() < height) {
    // Around a smaller image: see-through magenta.
    CBrushHandle magenta(::CreateSolidBrush(RGB(255, 0, 255)));
    ::FillRect(item.hDC, &item.rcItem, magenta.Get());
  }
  // Opaque images are copied as they are; MagentaKey and Skin images are premultiplied and so must
  // be blended.
  if (use == ImageUse::Opaque) {
    DrawCopied(item.hDC, image, x, y);
  } else {
    DrawBlended(item.hDC, image, x, y);
  }
}

}  // namespace win32ui
