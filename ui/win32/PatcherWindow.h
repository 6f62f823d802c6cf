// The patcher window on Windows: a layered pop-up over the host window, owned
// by it and always at its place, colour-keyed on magenta so that only its own
// elements cover the skin picture: the status line, the two bars with their
// texts, and the image buttons, laid out as ui/common/Layout.h says, and the
// banner (CWebBanner) in its area once the page has been found reachable;
// until then, and for good when the page or the control fails (the log says
// why), that area stays see-through. Clicks that hit
// no button go through to the host window, which drags. Window thread only;
// other threads reach it through the front end's posted redraw requests.
#pragma once
#include <windows.h>

#include <array>
#include <memory>

#include "ui/common/Layout.h"
#include "ui/common/RedrawRequests.h"
#include "ui/common/WindowText.h"
#include "ui/win32/Bitmap.h"
#include "ui/win32/Gdi.h"
#include "ui/win32/ImageButton.h"
#include "ui/win32/WebBanner.h"

class CPatcher;
class IntFrontEnd;
struct PatchStatus;

namespace win32ui {

class CPatcherWindow final : public IntRedrawTarget {
 public:
  // frontEnd asks the cancel question.
  CPatcherWindow(PatchStatus& status, CPatcher& patcher, IntFrontEnd& frontEnd);
  ~CPatcherWindow();
  CPatcherWindow(const CPatcherWindow&) = delete;
  CPatcherWindow& operator=(const CPatcherWindow&) = delete;

  // Makes the window, owned by host and at its place, with its controls;
  // false when the system refuses.
  bool Create(HWND host);
  HWND Handle() const { return window.Get(); }
  // At the host window's place, above it, shown (not while minimised).
  void FollowHost();

  void InvalidateStatus() override { Invalidate(statusRect); }
  void InvalidateFileBar() override { Invalidate(fileBarRect); }
  void InvalidateOverallBar() override { Invalidate(overallBarRect); }
  void RefreshDirectStart() override;

  // Escape: the cancel question, sequence B.
  void OnEscape();
  // The host window was activated or restored: after OnMinimize, both come
  // back at the old place.
  void OnRestored();
  bool Minimized() const { return minimized != 0; }

  // The host window's close (the taskbar's, the system menu's): the close
  // button's question.
  void OnCancelQuestion();

 private:
  static LRESULT CALLBACK Proc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void Invalidate(const RECT& rect);
  void Paint(HDC dc);
  void DrawBar(HDC dc, const RECT& rect, const CDib& frame, const CDib& fill, float f, const std::string& text);
  void OnCommand(int id);
  void OnTick();
  void OnMinimize();
  void OnDirectStart();
  void OnPause();
  CImageButton* Button(layout::ButtonRole role) const;

  PatchStatus& status;
  CPatcher& patcher;
  IntFrontEnd& frontEnd;
  HWND host = nullptr;
  std::array<std::unique_ptr<CImageButton>, layout::kButtons.size()> buttons;
  CDib statusBitmap, fileBarFrame, fileBarFill, overallBarFrame, overallBarFill;
  RECT statusRect{}, fileBarRect{}, overallBarRect{};
  CFontHandle font;
  mainwindow::CTransferTicker transfer;
  RECT savedRect{};
  int minimized = 0;
  // Probes the page when the window is made and shows it in the window; it
  // goes with the window (WM_DESTROY, or the destructor).
  CWebBanner banner;
  CWindowHandle window;
};

}  // namespace win32ui
