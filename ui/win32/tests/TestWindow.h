// A top-level window for the Win32 window tests: magenta is see-through in
// it (colour key), as in the patcher window, and it hands the messages a test
// names to a handler. Also a bounded message pump.
#pragma once
#include <windows.h>

#include <chrono>
#include <functional>
#include <map>

namespace testsupport {

inline constexpr COLORREF kSeeThrough = RGB(255, 0, 255);

// Runs the thread's messages until done() holds or limitMs pass; done().
// The limit only keeps a broken build from hanging.
inline bool PumpUntil(const std::function<bool()>& done, unsigned limitMs = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left < 50 ? left : 50), QS_ALLINPUT);
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  return true;
}

class CTestWindow {
 public:
  using Handler = std::function<void(WPARAM, LPARAM)>;

  CTestWindow(int width, int height) {
    WNDCLASSEXW type{};
    type.cbSize = sizeof(type);
    type.lpfnWndProc = Procedure;
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.lpszClassName = L"OstrendTestWindow";
    type.hbrBackground = ::CreateSolidBrush(kSeeThrough);
    registered = ::RegisterClassExW(&type) != 0;
    window = ::CreateWindowExW(WS_EX_LAYERED, L"OstrendTestWindow", L"test", WS_POPUP | WS_CLIPCHILDREN, 40, 40,
                               width, height, nullptr, nullptr, type.hInstance, this);
    if (window) {
      ::SetLayeredWindowAttributes(window, kSeeThrough, 0, LWA_COLORKEY);
      ::ShowWindow(window, SW_SHOW);
      ::UpdateWindow(window);
    }
  }
  ~CTestWindow() {
    if (window) ::DestroyWindow(window);
    if (registered) ::UnregisterClassW(L"OstrendTestWindow", ::GetModuleHandleW(nullptr));
  }
  CTestWindow(const CTestWindow&) = delete;
  CTestWindow& operator=(const CTestWindow&) = delete;

  HWND Handle() const { return window; }
  void On(UINT message, Handler handler) { handlers[message] = std::move(handler); }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<CTestWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self) {
      auto found = self->handlers.find(message);
      if (found != self->handlers.end()) {
        found->second(wParam, lParam);
        return 0;
      }
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
  }

  bool registered = false;
  HWND window = nullptr;
  std::map<UINT, Handler> handlers;
};

}  // namespace testsupport
