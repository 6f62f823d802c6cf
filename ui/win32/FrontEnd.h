// The desktop front end on Windows: the host window showing the skin picture
// with per-pixel alpha (UpdateLayeredWindow), dragged from anywhere, with the
// program's icon (192); the patcher window over it (CPatcherWindow); the
// message dialogs (IntMessageDialogs); and the window thread's message loop,
// which filters keys as the window wants them (Enter and Alt+F4 do nothing,
// Escape asks the cancel question, Alt+Print Screen empties the clipboard).
// The thread that builds it is the window thread and must be the one that
// runs it; the redraw requests, ShowMessage, CloseMessage and RequestClose may
// come from any thread, which then only sets flags and posts to the window
// thread.
#pragma once
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "app/DesktopHook.h"
#include "ui/common/Dialogs.h"
#include "ui/common/RedrawRequests.h"
#include "ui/win32/Bitmap.h"
#include "ui/win32/Gdi.h"
#include "ui/win32/PatcherWindow.h"

namespace win32ui {

class CFrontEnd : public IntDesktopFrontEnd {
 public:
  CFrontEnd(PatchStatus& status, CPatcher& patcher);
  ~CFrontEnd() override;

  // Whether the windows could be made (not, for one, without a display).
  bool Ok() const { return static_cast<bool>(host) && static_cast<bool>(control); }

  void RedrawStatus() override { Request(CRedrawRequests::kStatusArea); }
  void RedrawFileBar() override { Request(CRedrawRequests::kFileBarArea); }
  void RedrawOverallBar() override { Request(CRedrawRequests::kOverallBarArea); }
  void RefreshDirectStart() override { Request(CRedrawRequests::kDirectStartBox); }
  MessageAnswer ShowMessage(const std::wstring& line1, const std::wstring& line2, MessageKind kind) override;
  void CloseMessage(MessageAnswer answer) override;
  void RequestClose() override;
  void ShowNotice(const std::wstring& text) override;

  void ShowPatcherWindow() override;
  void Run() override;

  // For tests: the host window (its screen place is the picture's).
  HWND HostWindow() const { return host.Get(); }

 private:
  static LRESULT CALLBACK HostProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK ControlProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnHostMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // Any thread: marks areas; the window thread repaints them once.
  void Request(unsigned areas);
  void ApplyRequests();
  // The window thread's filter of a message before it is dispatched; true
  // when it was consumed.
  bool Filter(const MSG& message);
  bool ApplySkin();

  PatchStatus& status;
  CPatcher& patcher;
  std::unique_ptr<IntMessageDialogs> messages;
  std::unique_ptr<CPatcherWindow> window;
  HICON bigIcon = nullptr, smallIcon = nullptr;
  CRedrawRequests requests;
  std::atomic<bool> closeRequested{false};
  CWindowHandle host;
  // A message-only window of the window thread: posted requests land here.
  CWindowHandle control;
};

}  // namespace win32ui
