/*
 * Builds and runs the patcher's layered pop-up over the host window. Create registers the class
 * with DefWindowProcW, makes the window, stores this in GWLP_USERDATA and only then switches the
 * procedure to Proc, so the messages sent while the window is being made go to the default
 * procedure. It then makes the buttons, loads the status and bar images, starts the transfer timer
 * and starts the banner probe. OnMessage paints through an off-screen buffer, sends button clicks
 * by id through kButtons to the role handlers, and repaints the overall bar on a timer tick only
 * when the ticker reports a change. OnMinimize and OnRestored share savedRect and minimized to
 * move the host away and put it back.
 */
#include "ui/win32/PatcherWindow.h"

#include <string>

#include "app/FrontEnd.h"
#include "app/PatchStatus.h"
#include "app/Patcher.h"
#include "app/Procedure.h"
#include "net/LoopbackSettings.h"
#include "platform/System.h"
#include "ui/common/BannerPage.h"
#include "ui/common/WindowActions.h"
#include "ui/win32/Text.h"

namespace win32ui {

namespace {

// Registered once per process by RegisterClassOnce; every window made by Create uses it.
constexpr wchar_t kClassName[] = L"OstrendPatcherWindow";
// The id is checked in WM_TIMER and killed with it in the destructor.
constexpr UINT_PTR kTransferTimer = 1;
// Posted by the banner's probe: WPARAM is its answer.
constexpr UINT kBannerAnswer = WM_APP + 1;
// Paint fills the whole picture with it, and the colour key set in Create makes those pixels
// see-through.
constexpr COLORREF kMagenta = RGB(255, 0, 255);
// Where a minimised window lies (as the system puts minimised windows).
constexpr int kOffScreen = -32000;

// For a 100x20 image at (10, 5) this gives {10, 5, 110, 25}; these rects are also what Invalidate
// repaints.
RECT RectAt(int left, int top, const CDib& image) { return RECT{left, top, left + image.Width(), top + image.Height()}; }

// The static local is initialised once, even across threads, so a failed registration is
// remembered and every later call returns false without trying again.
bool RegisterClassOnce() {
  static const bool registered = [] {
    WNDCLASSEXW type{};
    type.cbSize = sizeof(type);
    type.lpfnWndProc = &DefWindowProcW;
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    type.lpszClassName = kClassName;
    return ::RegisterClassExW(&type) != 0;
  }();
  return registered;
}

}  // namespace

// Only stores the references; nothing is made until Create.
CPatcherWindow::CPatcherWindow(PatchStatus& status, CPatcher& patcher, IntFrontEnd& frontEnd)
    : status(status), patcher(patcher), frontEnd(frontEnd) {}

// Clearing GWLP_USERDATA makes Proc fall back to DefWindowProcW for any message that still arrives
// while this object is going away.
CPatcherWindow::~CPatcherWindow() {
  if (window) {
    // Its probe never answers a window that has gone; its control goes first.
    banner.StopProbe();
    banner.Destroy();
    ::KillTimer(window.Get(), kTransferTimer);
    ::SetWindowLongPtrW(window.Get(), GWLP_USERDATA, 0);
  }
  // The controls go before the window that holds them.
  for (auto& button : buttons) button.reset();
  // The window goes last; with its user data already cleared, its WM_DESTROY no longer reaches
  // OnMessage.
  window.Reset();
}

// host is kept for FollowHost and the minimise handling even when the steps below fail.
bool CPatcherWindow::Create(HWND hostWindow) {
  host = hostWindow;
  if (!RegisterClassOnce()) return false;
  RECT place{};
  ::GetWindowRect(host, &place);
  // A tool window gets no taskbar button; as an owned pop-up it stays above the host and goes with
  // it.
  window.Reset(::CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW, kClassName, L"", WS_POPUP | WS_CLIPCHILDREN,
                                 place.left, place.top, layout::kPictureWidth, layout::kPictureHeight, host, nullptr,
                                 ::GetModuleHandleW(nullptr), nullptr));
  if (!window) return false;
  ::SetWindowLongPtrW(window.Get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrW(window.Get(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CPatcherWindow::Proc));
  // Every magenta pixel is see-through: the picture beneath shows.
  ::SetLayeredWindowAttributes(window.Get(), kMagenta, 0, LWA_COLORKEY);
  font = MakeUiFont();

  // buttons[i] matches kButtons[i], which Button relies on to find a button by role.
  for (size_t i = 0; i < layout::kButtons.size(); ++i) {
    const layout::CButtonPlace& place = layout::kButtons[i];
    buttons[i] = std::make_unique<CImageButton>(place.images);
    buttons[i]->Create(window.Get(), place.id, place.left, place.top);
    buttons[i]->Show(place.shown);
  }
  statusBitmap = LoadDib(layout::kStatusImage, ImageUse::Opaque);
  statusRect = RectAt(layout::kStatusLeft, layout::kStatusTop, statusBitmap);
  fileBarFrame = LoadDib(layout::kFileBar.frameImage, ImageUse::Opaque);
  fileBarFill = LoadDib(layout::kFileBar.fillImage, ImageUse::Opaque);
  fileBarRect = RectAt(layout::kFileBar.left, layout::kFileBar.top, fileBarFrame);
  overallBarFrame = LoadDib(layout::kOverallBar.frameImage, ImageUse::Opaque);
  overallBarFill = LoadDib(layout::kOverallBar.fillImage, ImageUse::Opaque);
  overallBarRect = RectAt(layout::kOverallBar.left, layout::kOverallBar.top, overallBarFrame);
  // The check box shows the stored setting before the first paint.
  RefreshDirectStart();
  ::SetTimer(window.Get(), kTransferTimer, mainwindow::kTransferTickMs, nullptr);
  // The window shows at once; the banner joins it when its page answers.
  const layout::CBox& box = layout::kBanner;
  banner.ShowWhenReachable(BannerProbeUrl(), net::ServerPort(), platform::NarrowToWide(BannerUrl()), window.Get(),
                           RECT{box.left, box.top, box.Right(), box.Bottom()}, kBannerAnswer);
  return true;
}

// Skipped while OnMinimize has hidden the window or the host is iconic; SWP_SHOWWINDOW also shows
// it again once OnRestored calls this.
void CPatcherWindow::FollowHost() {
  if (!window || minimized || ::IsIconic(host)) return;
  RECT place{};
  ::GetWindowRect(host, &place);
  ::SetWindowPos(window.Get(), HWND_TOP, place.left, place.top, layout::kPictureWidth, layout::kPictureHeight,
                 SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

// An empty or inverted rect, such as one from an image of zero size, repaints nothing.
void CPatcherWindow::Invalidate(const RECT& rect) {
  if (window && rect.right > rect.left && rect.bottom > rect.top) ::InvalidateRect(window.Get(), &rect, FALSE);
}

// Returns null when no place in kButtons has the role.
CImageButton* CPatcherWindow::Button(layout::ButtonRole role) const {
  for (size_t i = 0; i < layout::kButtons.size(); ++i) {
    if (layout::kButtons[i].role == role) return buttons[i].get();
  }
  return nullptr;
}

void CPatcherWindow::RefreshDirectStart() {
  if (CImageButton* box = Button(layout::ButtonRole::DirectStart)) box->SetChecked(status.directStart.load() != 0);
}

LRESULT CALLBACK CPatcherWindow::Proc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  // The user data is zero only between the switch of procedure and SetWindowLongPtrW in Create, or
  // after the destructor cleared it.
  auto* self = reinterpret_cast<CPatcherWindow*>(::GetWindowLongPtrW(handle, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(handle, message, wParam, lParam);
  return self->OnMessage(message, wParam, lParam);
}

LRESULT CPatcherWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  const HWND handle = window.Get();
  switch (message) {
    case WM_PAINT: {
      CPaintDC paint(handle);
      // Drawn off the screen first, so that no half-drawn state shows.
      CMemoryDC buffer(paint.Get());
      CBitmapHandle canvas(::CreateCompatibleBitmap(paint.Get(), layout::kPictureWidth, layout::kPictureHeight));
      // Without a buffer or canvas it still paints, straight onto the screen.
      if (!buffer || !canvas) {
        Paint(paint.Get());
        return 0;
      }
      {
        // The inner scope puts the canvas back out of the buffer before both are released; only
        // the area the system asked for is copied.
        CSelection selected(buffer.Get(), canvas.Get());
        Paint(buffer.Get());
        const RECT& area = paint.Area();
        ::BitBlt(paint.Get(), area.left, area.top, area.right - area.left, area.bottom - area.top, buffer.Get(),
                 area.left, area.top, SRCCOPY);
      }
      return 0;
    }
    case WM_ERASEBKGND:
      // Reporting the background as erased keeps the system from clearing it before the buffered
      // paint, which would flicker.
      return 1;  // WM_PAINT covers everything
    case WM_NCHITTEST:
      // Everything but the buttons belongs to the host window beneath: a
      // press there drags the whole window.
      return HTTRANSPARENT;
    // Clicking a button leaves the host window active.
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_DRAWITEM: {
      // Each owner-drawn button draws itself, found by its handle.
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      for (const auto& button : buttons) {
        if (button && button->Handle() == item->hwndItem) button->Draw(*item);
      }
      return TRUE;
    }
    case WM_COMMAND:
      // A double click counts as a click, so quick second presses are not lost.
      if (HIWORD(wParam) == BN_CLICKED || HIWORD(wParam) == BN_DOUBLECLICKED) OnCommand(LOWORD(wParam));
      return 0;
    case WM_TIMER:
      // Any other timer id is ignored.
      if (wParam == kTransferTimer) OnTick();
      return 0;
    case kBannerAnswer:
      // Shows the banner, or logs why not (the area then stays see-through).
      banner.OnProbeAnswer(wParam);
      return 0;
    case WM_DESTROY:
      // Covers the window being destroyed before this object, for instance together with its
      // owner.
      banner.StopProbe();
      banner.Destroy();
      return 0;
    default:
      return ::DefWindowProcW(handle, message, wParam, lParam);
  }
}

void CPatcherWindow::Paint(HDC dc) {
  // Whatever is not drawn over below stays magenta and so see-through.
  CBrushHandle magenta(::CreateSolidBrush(kMagenta));
  const RECT all{0, 0, layout::kPictureWidth, layout::kPictureHeight};
  ::FillRect(dc, &all, magenta.Get());
  CSelection selected(dc, font.Get());
  // Without the status image neither the box nor its text is drawn, and that area stays
  // see-through.
  if (statusBitmap.Loaded()) {
    DrawCopied(dc, statusBitmap, statusRect.left, statusRect.top);
    const int inset = layout::kStatusTextInset;
    // The text stays inside the status box: a longer one ends in an ellipsis.
    DrawTextLine(dc, status.StatusText(), statusRect.left + inset, statusRect.top + inset, TextAlign::LeftTop,
                 RGB(0, 0, 0), (statusRect.right - statusRect.left) - 2 * inset);
  }
  // The file bar has no text of its own; the overall bar carries the transfer text.
  DrawBar(dc, fileBarRect, fileBarFrame, fileBarFill, status.fileProgress.load(), std::string());
  DrawBar(dc, overallBarRect, overallBarFrame, overallBarFill, status.overallProgress.load(), transfer.Text());
}

void CPatcherWindow::DrawBar(HDC dc, const RECT& rect, const CDib& frame, const CDib& fill, float f,
                             const std::string& text) {
  DrawCopied(dc, frame, rect.left, rect.top);
  // Without a fill image only the frame is drawn, with no fill or text.
  if (!fill.Loaded()) return;
  // The fill is drawn from its left edge, inset inside the frame, and only when FillWidth gives a
  // positive width.
  const int width = mainwindow::FillWidth(fill.Width(), f);
  if (width > 0) {
    DrawCopied(dc, fill, rect.left + layout::kBarFillInset, rect.top + layout::kBarFillInset, width, fill.Height());
  }
  // The text is centred on the bar, its bottom kBarTextLift above the bar's bottom.
  DrawTextLine(dc, platform::NarrowToWide(mainwindow::TotalBarText(f, text)), (rect.left + rect.right) / 2,
               rect.bottom - layout::kBarTextLift, TextAlign::CentreBottom, RGB(255, 255, 255));
}

void CPatcherWindow::OnCommand(int id) {
  // Every place whose id matches is handled; Close and Cancel ask the same question.
  for (const layout::CButtonPlace& place : layout::kButtons) {
    if (place.id != id) continue;
    switch (place.role) {
      case layout::ButtonRole::Minimize:
        OnMinimize();
        break;
      case layout::ButtonRole::Close:
      case layout::ButtonRole::Cancel:
        OnCancelQuestion();
        break;
      case layout::ButtonRole::Start:
        // Only raises the request flag in status; nothing here starts the work.
        status.startRequested = 1;
        break;
      case layout::ButtonRole::DirectStart:
        OnDirectStart();
        break;
      case layout::ButtonRole::Pause:
        OnPause();
        break;
    }
  }
}

void CPatcherWindow::OnTick() {
  // The pause button shows only while transferring, and the overall bar is repainted only when the
  // ticker reports a change.
  const bool changed = transfer.Tick(status, platform::TickCount());
  if (CImageButton* pause = Button(layout::ButtonRole::Pause)) pause->Show(transfer.Transferring());
  if (changed) InvalidateOverallBar();
}

void CPatcherWindow::OnMinimize() {
  ::GetWindowRect(host, &savedRect);
  // Set before hiding, so a FollowHost in between does not show the window again.
  minimized = 1;
  ::ShowWindow(window.Get(), SW_HIDE);
  for (const auto& button : buttons) {
    if (button) button->Leave();
  }
  // Off the screen first: where no window manager minimises windows, the
  // window is gone all the same.
  ::SetWindowPos(host, nullptr, kOffScreen, kOffScreen, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::ShowWindow(host, SW_MINIMIZE);
}

void CPatcherWindow::OnRestored() {
  // Ignored unless OnMinimize hid the window and the host is no longer iconic, so an activation
  // while still minimised changes nothing.
  if (minimized != 1 || ::IsIconic(host)) return;
  minimized = 0;
  ::SetWindowPos(host, nullptr, savedRect.left, savedRect.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  FollowHost();
  ::InvalidateRect(window.Get(), nullptr, FALSE);
}

void CPatcherWindow::OnDirectStart() {
  if (CImageButton* box = Button(layout::ButtonRole::DirectStart)) box->SetChecked(mainwindow::ToggleDirectStart(status));
}

void CPatcherWindow::OnPause() {
  // The button follows the state TogglePause returns.
  const bool pause = mainwindow::TogglePause(patcher, status);
  if (CImageButton* button = Button(layout::ButtonRole::Pause)) button->SetChecked(pause);
  // The text says so at once.
  OnTick();
}

// Both questions go through AskToCancel and differ only in where they were asked from.
void CPatcherWindow::OnCancelQuestion() { AskToCancel(patcher, status, frontEnd, CancelAsked::FromButton); }

void CPatcherWindow::OnEscape() { AskToCancel(patcher, status, frontEnd, CancelAsked::FromEscape); }

}  // namespace win32ui
