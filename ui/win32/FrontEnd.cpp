#include "ui/win32/FrontEnd.h"

#include "app/PatchStatus.h"
#include "app/Patcher.h"
#include "app/resources/Resources.h"
#include "ui/common/Layout.h"
#include "ui/common/Resources.h"
#include "ui/win32/MessageDialog.h"

namespace win32ui {

namespace {

constexpr wchar_t kHostClass[] = L"OstrendHostWindow";
constexpr wchar_t kControlClass[] = L"OstrendWindowThread";
// Posted to the control window: the marked areas, and a wake-up for the loop.
constexpr UINT kApplyRequests = WM_APP + 1;
constexpr UINT kWake = WM_APP + 2;
// Posted by the host window to itself once it is restored or activated: the
// window's place is put back after the system has finished restoring it.
constexpr UINT kRestored = WM_APP + 3;

bool RegisterClasses() {
  static const bool registered = [] {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW host{};
    host.cbSize = sizeof(host);
    host.lpfnWndProc = &DefWindowProcW;
    host.hInstance = instance;
    host.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    host.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    host.lpszClassName = kHostClass;
    host.hIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(OSTREND_ICON), IMAGE_ICON, 0, 0,
                                                 LR_DEFAULTSIZE | LR_SHARED));
    WNDCLASSEXW control{};
    control.cbSize = sizeof(control);
    control.lpfnWndProc = &DefWindowProcW;
    control.hInstance = instance;
    control.lpszClassName = kControlClass;
    return ::RegisterClassExW(&host) != 0 && ::RegisterClassExW(&control) != 0;
  }();
  return registered;
}

// Where the picture goes: centred on the primary work area, its top-left
// corner on the screen.
POINT PicturePlace() {
  RECT work{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  POINT place{work.left + (work.right - work.left - layout::kPictureWidth) / 2,
              work.top + (work.bottom - work.top - layout::kPictureHeight) / 2};
  if (place.x < work.left) place.x = work.left;
  if (place.y < work.top) place.y = work.top;
  return place;
}

}  // namespace

CFrontEnd::CFrontEnd(PatchStatus& status, CPatcher& patcher) : status(status), patcher(patcher) {
  if (!RegisterClasses()) return;
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  const POINT place = PicturePlace();
  host.Reset(::CreateWindowExW(WS_EX_APPWINDOW, kHostClass, L"", WS_POPUP | WS_MINIMIZEBOX | WS_SYSMENU, place.x,
                               place.y, layout::kPictureWidth, layout::kPictureHeight, nullptr, nullptr, instance,
                               nullptr));
  control.Reset(::CreateWindowExW(0, kControlClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr));
  if (!host || !control) return;
  ::SetWindowLongPtrW(host.Get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrW(host.Get(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CFrontEnd::HostProc));
  ::SetWindowLongPtrW(control.Get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrW(control.Get(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CFrontEnd::ControlProc));
  // The program's icon, large and small (a program without it keeps the
  // system's).
  bigIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(OSTREND_ICON), IMAGE_ICON,
                                            ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), 0));
  smallIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(OSTREND_ICON), IMAGE_ICON,
                                              ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
  if (bigIcon) ::SendMessageW(host.Get(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon));
  if (smallIcon) ::SendMessageW(host.Get(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));
  // The skinned dialogs, owned by the host window: each runs its own loop on
  // the thread that shows it, so Run's key filter never sees its keys.
  messages = std::make_unique<CMessageDialogs>(host.Get());
}

CFrontEnd::~CFrontEnd() {
  if (control) ::SetWindowLongPtrW(control.Get(), GWLP_USERDATA, 0);
  if (host) ::SetWindowLongPtrW(host.Get(), GWLP_USERDATA, 0);
  window.reset();
  messages.reset();
  host.Reset();
  control.Reset();
  if (bigIcon) ::DestroyIcon(bigIcon);
  if (smallIcon) ::DestroyIcon(smallIcon);
}

bool CFrontEnd::ApplySkin() {
  const CDib picture = LoadDib(kSkinPicture, ImageUse::Skin);
  if (!picture.Loaded()) return false;
  ::SetWindowLongPtrW(host.Get(), GWL_EXSTYLE, ::GetWindowLongPtrW(host.Get(), GWL_EXSTYLE) | WS_EX_LAYERED);
  CWindowDC screen(nullptr);
  CMemoryDC source(screen.Get());
  CSelection selected(source.Get(), picture.Get());
  RECT place{};
  ::GetWindowRect(host.Get(), &place);
  POINT at{place.left, place.top}, origin{0, 0};
  SIZE size{picture.Width(), picture.Height()};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // The window keeps its own copy of the picture.
  return ::UpdateLayeredWindow(host.Get(), screen.Get(), &at, &size, source.Get(), &origin, 0, &blend, ULW_ALPHA) != 0;
}

void CFrontEnd::ShowPatcherWindow() {
  if (!Ok()) return;
  const HCURSOR previous = ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
  // Without the picture the host stays an ordinary window under the patcher
  // window's colour key.
  ApplySkin();
  ::SetCursor(previous);
  window = std::make_unique<CPatcherWindow>(status, patcher, *this);
  if (!window->Create(host.Get())) window.reset();
  ::ShowWindow(host.Get(), SW_SHOW);
  if (window) window->FollowHost();
  ::SetForegroundWindow(host.Get());
  ::SetFocus(host.Get());
}

MessageAnswer CFrontEnd::ShowMessage(const std::wstring& line1, const std::wstring& line2, MessageKind kind) {
  return messages ? messages->Show(CMessageText{line1, line2, kind}) : MessageAnswer::None;
}

void CFrontEnd::CloseMessage(MessageAnswer answer) {
  if (messages) messages->Close(answer);
}

void CFrontEnd::ShowNotice(const std::wstring& text) {
  ::MessageBoxW(nullptr, text.c_str(), L"", MB_OK | MB_SETFOREGROUND);
}

void CFrontEnd::RequestClose() {
  closeRequested = true;
  if (control) ::PostMessageW(control.Get(), kWake, 0, 0);
}

void CFrontEnd::Run() {
  MSG message;
  while (!closeRequested.load() && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (Filter(message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  if (window && window->Handle()) ::ShowWindow(window->Handle(), SW_HIDE);
  if (host) ::ShowWindow(host.Get(), SW_HIDE);
}

bool CFrontEnd::Filter(const MSG& message) {
  if (message.message < WM_KEYFIRST || message.message > WM_KEYLAST) return false;
  if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN) return true;
  if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE) {
    if (window) window->OnEscape();
    return true;
  }
  if (message.message == WM_SYSKEYDOWN && message.wParam == VK_F4) return true;
  // Alt+Print Screen copies the window: the clipboard is left empty instead.
  if (message.wParam == VK_SNAPSHOT && ::GetKeyState(VK_MENU) != 0 && ::OpenClipboard(host.Get())) {
    ::EmptyClipboard();
    ::CloseClipboard();
  }
  return false;
}

void CFrontEnd::Request(unsigned areas) {
  if (!requests.Mark(areas)) return;  // already posted
  if (control) ::PostMessageW(control.Get(), kApplyRequests, 0, 0);
}

void CFrontEnd::ApplyRequests() {
  requests.Apply(window.get());
}

LRESULT CALLBACK CFrontEnd::ControlProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CFrontEnd*>(::GetWindowLongPtrW(handle, GWLP_USERDATA));
  if (self && message == kApplyRequests) {
    self->ApplyRequests();
    return 0;
  }
  if (message == kWake) return 0;
  return ::DefWindowProcW(handle, message, wParam, lParam);
}

LRESULT CALLBACK CFrontEnd::HostProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CFrontEnd*>(::GetWindowLongPtrW(handle, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(handle, message, wParam, lParam);
  return self->OnHostMessage(message, wParam, lParam);
}

LRESULT CFrontEnd::OnHostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  const HWND handle = host.Get();
  switch (message) {
    case WM_NCHITTEST: {
      // The whole picture drags like a caption.
      const LRESULT hit = ::DefWindowProcW(handle, message, wParam, lParam);
      return hit == HTCLIENT ? HTCAPTION : hit;
    }
    case WM_QUERYDRAGICON:
      return reinterpret_cast<LRESULT>(bigIcon);
    case WM_WINDOWPOSCHANGED:
      if (window) window->FollowHost();
      break;
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE && window && window->Minimized()) ::PostMessageW(handle, kRestored, 0, 0);
      break;
    case WM_SIZE:
      if (wParam == SIZE_RESTORED && window && window->Minimized()) ::PostMessageW(handle, kRestored, 0, 0);
      break;
    case kRestored:
      if (window && window->Minimized()) {
        window->OnRestored();
        // The picture again: a window the system hid may have lost it.
        ApplySkin();
      }
      return 0;
    case WM_CLOSE:
      // The system's close (the taskbar's) is the close button: the cancel
      // question. While a message is open it waits for that.
      if (window && !(messages && messages->AnyOpen())) window->OnCancelQuestion();
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(handle, message, wParam, lParam);
}

}  // namespace win32ui

namespace {

IntDesktopFrontEnd* CreateFrontEnd(PatchStatus& status, CPatcher& patcher, platform::ConsoleEvents&) {
  auto frontEnd = std::make_unique<win32ui::CFrontEnd>(status, patcher);
  if (!frontEnd->Ok()) return nullptr;
  return frontEnd.release();
}

// The program's entry of the window code (app/DesktopHook.h).
const bool registered = RegisterDesktopEntry(&CreateFrontEnd);

}  // namespace
