#include "ui/win32/MessageDialog.h"

#include <algorithm>
#include <cwchar>

#include "app/FrontEnd.h"
#include "ui/win32/Text.h"

namespace win32ui {

namespace {

using namespace messagelayout;

constexpr wchar_t kClass[] = L"OstrendMessage";
constexpr UINT kEndMessage = WM_APP + 1;  // WPARAM: the result
// How often a dialog looks whether its owner is still there: an owner of
// another thread does not take the dialog along when it goes.
constexpr UINT_PTR kOwnerTimer = 1;
constexpr UINT kOwnerCheckMs = 250;
constexpr int kBackground = 236;
// By button (OK, Cancel): hover, normal, pressed.
constexpr int kButtonImages[2][3] = {{240, 238, 241}, {242, 237, 243}};
constexpr COLORREF kOutline = RGB(0, 0, 0), kFill = RGB(255, 255, 255);

// The usable part of the screen near owner (or the primary screen).
RECT WorkArea(HWND owner) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  HMONITOR monitor = owner ? ::MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST)
                           : ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  if (monitor && ::GetMonitorInfoW(monitor, &info)) return info.rcWork;
  RECT area{0, 0, 1024, 768};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  return area;
}

// The enabled windows that owner owns on its own thread, the dialogs aside:
// the windows over it (the patcher window) that must wait with it.
std::vector<HWND> EnabledOwnedWindows(HWND owner) {
  struct CSearch {
    HWND owner;
    std::vector<HWND> found;
  } search{owner, {}};
  ::EnumThreadWindows(
      ::GetWindowThreadProcessId(owner, nullptr),
      [](HWND window, LPARAM parameter) -> BOOL {
        auto* search = reinterpret_cast<CSearch*>(parameter);
        wchar_t name[32] = {};
        const bool dialog = ::GetClassNameW(window, name, 32) > 0 && std::wcscmp(name, kClass) == 0;
        if (!dialog && ::GetWindow(window, GW_OWNER) == search->owner && ::IsWindowEnabled(window)) {
          search->found.push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool RegisterClassOnce() {
  static const bool registered = [] {
    WNDCLASSEXW type{};
    type.cbSize = sizeof(type);
    type.lpfnWndProc = ::DefWindowProcW;  // replaced per window (below)
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    type.lpszClassName = kClass;
    return ::RegisterClassExW(&type) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

}  // namespace

CMessageDialog::CMessageDialog(const CMessageText& message, HWND ownedBy)
    : owner(ownedBy), text(message), buttons(message.kind == MessageKind::OkCancel ? 2 : 1) {
  background = LoadDib(kBackground, ImageUse::Opaque);
  for (int button = 0; button < 2; ++button) {
    for (int slot = 0; slot < 3; ++slot) images[button][slot] = LoadDib(kButtonImages[button][slot], ImageUse::MagentaKey);
  }
  font = MakeUiFont();
  // A line too wide for the dialog widens it, up to the screen's width, and
  // what is still too wide is wrapped: the dialog then grows downwards.
  const RECT area = WorkArea(owner);
  {
    CMemoryDC dc;
    CSelection selected(dc.Get(), font.Get());
    auto wrap = [&](int line, int wrapWidth) {
      std::vector<std::wstring>& rows = line == 1 ? rows1 : rows2;
      rows = WrapText(dc.Get(), line == 1 ? text.line1 : text.line2, wrapWidth);
      return static_cast<int>(rows.size());
    };
    layout = LayOut(TextWidth(dc.Get(), text.line1), TextWidth(dc.Get(), text.line2),
                    static_cast<int>(area.right - area.left) - 32, wrap);
  }
  // Centred on the owner (or the screen), and whole on the screen.
  RECT around = area;
  if (owner && ::IsWindowVisible(owner) && !::IsIconic(owner)) ::GetWindowRect(owner, &around);
  int x = around.left + (around.right - around.left - layout.width) / 2;
  int y = around.top + (around.bottom - around.top - layout.height) / 2;
  x = std::max<int>(area.left, std::min<int>(x, area.right - layout.width));
  y = std::max<int>(area.top, std::min<int>(y, area.bottom - layout.height));
  if (!RegisterClassOnce()) return;
  window.Reset(::CreateWindowExW(owner ? 0 : WS_EX_TOPMOST, kClass, L"Ostrend", WS_POPUP, x, y, layout.width,
                                 layout.height, owner, nullptr, ::GetModuleHandleW(nullptr), nullptr));
  if (!window) return;
  ::SetWindowLongPtrW(window.Get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrW(window.Get(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CMessageDialog::Procedure));
}

CMessageDialog::~CMessageDialog() {
  if (window) ::SetWindowLongPtrW(window.Get(), GWLP_USERDATA, 0);
}

void CMessageDialog::End(MessageAnswer answer) {
  ::PostMessageW(window.Get(), kEndMessage, static_cast<WPARAM>(answer), 0);
}

MessageAnswer CMessageDialog::Run() {
  if (!window) return MessageAnswer::None;
  if (owner) ::SetTimer(window.Get(), kOwnerTimer, kOwnerCheckMs, nullptr);
  ::ShowWindow(window.Get(), SW_SHOW);
  ::SetForegroundWindow(window.Get());
  ::SetFocus(window.Get());
  ::UpdateWindow(window.Get());
  MSG message;
  while (!result) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got <= 0) {
      // The thread's loop is being ended: the request stays for its own loop.
      if (got == 0) ::PostQuitMessage(static_cast<int>(message.wParam));
      result = MessageAnswer::None;
      break;
    }
    if (OnKey(message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return *result;
}

bool CMessageDialog::OnKey(const MSG& message) {
  if (message.hwnd != window.Get() || message.message != WM_KEYDOWN) return false;
  // A key that was already down (Escape held on after it asked this
  // question) repeats: it moves the focus, but answers nothing.
  const bool repeated = (message.lParam & (LPARAM{1} << 30)) != 0;
  switch (message.wParam) {
    case VK_TAB:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
      focused = buttons == 2 ? 1 - focused : kOk;
      focusShown = true;
      ::InvalidateRect(window.Get(), nullptr, FALSE);
      return true;
    case VK_RETURN:
    case VK_SPACE:
      if (!repeated) Press(focused);
      return true;
    case VK_ESCAPE:
      if (!repeated) Answer(MessageAnswer::Cancel);
      return true;
    default:
      return false;
  }
}

RECT CMessageDialog::ButtonRect(int button) const {
  const int left = button == kCancel ? layout.CancelLeft() : layout.OkLeft(buttons == 2);
  return RECT{left, layout.ButtonTop(), left + kButtonWidth, layout.ButtonTop() + kButtonHeight};
}

int CMessageDialog::ButtonAt(POINT point) const {
  for (int button = 0; button < buttons; ++button) {
    const RECT box = ButtonRect(button);
    if (::PtInRect(&box, point)) return button;
  }
  return kNone;
}

void CMessageDialog::Press(int button) { Answer(button == kCancel ? MessageAnswer::Cancel : MessageAnswer::Ok); }

void CMessageDialog::Answer(MessageAnswer answer) {
  if (result) return;
  result = answer;
  // The loop looks again, also when the answer came while it waited (the
  // window destroyed with its owner).
  ::PostThreadMessageW(::GetCurrentThreadId(), WM_NULL, 0, 0);
}

LRESULT CALLBACK CMessageDialog::Procedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CMessageDialog*>(::GetWindowLongPtrW(handle, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(handle, message, wParam, lParam);
  return self->OnMessage(message, wParam, lParam);
}

LRESULT CMessageDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND handle = window.Get();
  switch (message) {
    case WM_NCHITTEST: {
      // Anywhere but on a button, the background is the dialog's caption:
      // pressing it there moves the dialog.
      POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      ::ScreenToClient(handle, &point);
      return ButtonAt(point) == kNone ? HTCAPTION : HTCLIENT;
    }
    case WM_NCLBUTTONDBLCLK:
    case WM_NCRBUTTONUP:
      return 0;  // the background is no real caption: nothing grows, no menu
    case WM_MOUSEMOVE: {
      const int over = ButtonAt(POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
      if (over != hovered) {
        hovered = over;
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, handle, 0};
        ::TrackMouseEvent(&track);
        ::InvalidateRect(handle, nullptr, FALSE);
      }
      return 0;
    }
    case WM_MOUSELEAVE:
      hovered = kNone;
      ::InvalidateRect(handle, nullptr, FALSE);
      return 0;
    case WM_LBUTTONDOWN: {
      const int over = ButtonAt(POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
      if (over != kNone) {
        held = hovered = focused = over;
        ::SetCapture(handle);
        ::InvalidateRect(handle, nullptr, FALSE);
      }
      return 0;
    }
    case WM_LBUTTONUP:
      if (held != kNone) {
        const int released = held;
        const int over = ButtonAt(POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
        held = kNone;
        ::ReleaseCapture();
        ::InvalidateRect(handle, nullptr, FALSE);
        if (over == released) Press(released);
      }
      return 0;
    case WM_CAPTURECHANGED:
      if (held != kNone) {
        held = kNone;
        ::InvalidateRect(handle, nullptr, FALSE);
      }
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE) ::SetFocus(handle);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the picture covers it all
    case WM_PAINT: {
      CPaintDC paint(handle);
      // Drawn off the screen first: the outline's 25 copies never flicker.
      CMemoryDC buffer(paint.Get());
      BITMAPINFO info{};
      info.bmiHeader.biSize = sizeof(info.bmiHeader);
      info.bmiHeader.biWidth = layout.width;
      info.bmiHeader.biHeight = -layout.height;
      info.bmiHeader.biPlanes = 1;
      info.bmiHeader.biBitCount = 32;
      info.bmiHeader.biCompression = BI_RGB;
      void* bits = nullptr;
      CBitmapHandle canvas(::CreateDIBSection(paint.Get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
      if (!buffer || !canvas) return 0;
      CSelection selected(buffer.Get(), canvas.Get());
      Paint(buffer.Get());
      ::BitBlt(paint.Get(), 0, 0, layout.width, layout.height, buffer.Get(), 0, 0, SRCCOPY);
      return 0;
    }
    case WM_CLOSE:
      Answer(MessageAnswer::None);
      return 0;
    case WM_TIMER:
      if (wParam == kOwnerTimer && owner && !::IsWindow(owner)) Answer(MessageAnswer::None);
      return 0;
    case WM_DESTROY:
      // Not by this object (its owner went, and took it along): no answer.
      Answer(MessageAnswer::None);
      break;
    case kEndMessage:
      Answer(static_cast<MessageAnswer>(wParam));
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(handle, message, wParam, lParam);
}

void CMessageDialog::DrawBackground(HDC dc) {
  const RECT all{0, 0, layout.width, layout.height};
  if (!background.Loaded()) {
    ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
    return;
  }
  // The picture's corners as they are; its stretch column and row repeated to
  // fill the rest.
  const int w = background.Width(), h = background.Height();
  struct CSpan {
    int from, size, to, length;
  };
  const CSpan columns[] = {{0, kStretchColumn, 0, kStretchColumn},
                           {kStretchColumn, 1, kStretchColumn, layout.width - w + 1},
                           {kStretchColumn + 1, w - kStretchColumn - 1, layout.width - (w - kStretchColumn - 1),
                            w - kStretchColumn - 1}};
  const CSpan rows[] = {{0, kStretchRow, 0, kStretchRow},
                        {kStretchRow, 1, kStretchRow, layout.height - h + 1},
                        {kStretchRow + 1, h - kStretchRow - 1, layout.height - (h - kStretchRow - 1),
                         h - kStretchRow - 1}};
  CMemoryDC source(dc);
  CSelection selected(source.Get(), background.Get());
  const int mode = ::SetStretchBltMode(dc, COLORONCOLOR);
  for (const CSpan& column : columns) {
    for (const CSpan& row : rows) {
      if (column.length <= 0 || row.length <= 0) continue;
      ::StretchBlt(dc, column.to, row.to, column.length, row.length, source.Get(), column.from, row.from,
                   column.size, row.size, SRCCOPY);
    }
  }
  ::SetStretchBltMode(dc, mode);
}

void CMessageDialog::Paint(HDC dc) {
  DrawBackground(dc);
  {
    CSelection selected(dc, font.Get());
    for (size_t i = 0; i < rows1.size(); ++i) {
      DrawOutlinedLine(dc, rows1[i], layout.Centre(), layout.Line1Top() + static_cast<int>(i) * kLinePitch, kOutline,
                       kFill);
    }
    for (size_t i = 0; i < rows2.size(); ++i) {
      DrawOutlinedLine(dc, rows2[i], layout.Centre(), layout.Line2Top() + static_cast<int>(i) * kLinePitch, kOutline,
                       kFill);
    }
  }
  for (int button = 0; button < buttons; ++button) {
    const RECT box = ButtonRect(button);
    int slot = 1;  // normal
    if (held == button && hovered == button) {
      slot = 2;
    } else if (hovered == button && held == kNone) {
      slot = 0;
    }
    const CDib& image = images[button][slot].Loaded() ? images[button][slot] : images[button][1];
    if (image.Loaded()) DrawBlended(dc, image, box.left, box.top);
    if (focusShown && focused == button) {
      RECT mark = box;
      ::InflateRect(&mark, -3, -3);
      ::DrawFocusRect(dc, &mark);
    }
  }
}

MessageAnswer CMessageDialogs::Show(const CMessageText& text) {
  const CMessageQueue::Message message = queue.Add(text);
  {
    CMessageDialog dialog(text, owner);
    // A message closed before its dialog was made is not shown: its answer
    // is the close's.
    if (dialog.Handle() && queue.MarkShown(message, &dialog)) {
      // The owner's input waits while any dialog is open. (Not under the
      // queue's lock: the owner's thread may be waiting for it.)
      HoldOwner();
      const MessageAnswer answer = dialog.Run();
      // What ended the dialog first (the player, or a close that reached it
      // before the player did) is its answer; the dialog is no longer the
      // message's view once it has one.
      queue.Answer(message, answer);
      // The owner is enabled before the dialog goes, so that it, and not some
      // other program's window, is activated then.
      ReleaseOwner();
    } else {
      queue.Answer(message, MessageAnswer::None);
    }
  }
  return queue.Take(message);
}

void CMessageDialogs::HoldOwner() {
  // So do the windows it owns (the patcher window over it, whose buttons
  // would otherwise ask again, or close this message).
  if (!owner || disabling.fetch_add(1) != 0) return;
  ::EnableWindow(owner, FALSE);
  std::vector<HWND> owned = EnabledOwnedWindows(owner);
  for (HWND window : owned) ::EnableWindow(window, FALSE);
  platform::CMutexLock hold(heldLock);
  held.insert(held.end(), owned.begin(), owned.end());
}

void CMessageDialogs::ReleaseOwner() {
  if (!owner || disabling.fetch_sub(1) != 1) return;
  std::vector<HWND> owned;
  {
    platform::CMutexLock hold(heldLock);
    owned.swap(held);
  }
  for (HWND window : owned) {
    if (::IsWindow(window)) ::EnableWindow(window, TRUE);
  }
  ::EnableWindow(owner, TRUE);
}

void CMessageDialogs::Close(MessageAnswer answer) { queue.Close(answer); }

bool CMessageDialogs::AnyOpen() { return queue.AnyOpen(); }

HWND CMessageDialogs::NewestWindow() {
  HWND newest = nullptr;
  queue.WithNewestView([&](CMessageQueue::IntView* view) {
    if (view) newest = static_cast<CMessageDialog*>(view)->Handle();
  });
  return newest;
}

}  // namespace win32ui
