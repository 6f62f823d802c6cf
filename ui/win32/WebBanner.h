// CWebBanner: the publisher's launcher page in the patcher window, shown by
// the system's web browser control (an OLE control) hosted in two plain
// windows: an outer one placed in the parent, and an inner one that holds the
// control (CBannerHost answers the control). One instance, on the window
// thread, which it initialises for OLE.
//
// The page is shown only once it has been found reachable (CWebBannerProbe,
// off the window thread); when it cannot be reached or the control cannot be
// made, no window is made and the area stays as the parent draws it (the
// patcher window's see-through colour), and the reason is logged.
#pragma once
#include <windows.h>
#include <ole2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ui/win32/ComRef.h"

#include "ui/win32/BannerHost.h"
#include "ui/win32/WebBannerProbe.h"

struct IWebBrowser2;

class CWebBanner {
 public:
  // Create's kind that puts the banner inside its parent.
  static constexpr int kChildKind = 101;
  // Makes the control for a host: the system's web browser control unless a
  // test puts in another.
  using ControlMaker = std::function<HRESULT(CComRef<IOleObject>& control)>;

  // Initialises OLE for the calling thread and registers the window classes.
  CWebBanner();
  // Destroy; unregisters the classes and ends OLE when this object began it.
  ~CWebBanner();
  CWebBanner(const CWebBanner&) = delete;
  CWebBanner& operator=(const CWebBanner&) = delete;

  // Shows url at x, y (width by height) in parent. Kind kChildKind makes the
  // banner a child of parent; any other kind a top-level window of its own
  // with caption and frame, owned by parent. False (with Failure set and
  // logged) when a window or the control cannot be made; nothing is left.
  bool Create(const std::wstring& url, int x, int y, int width, int height, HWND parent, int kind);
  // Removes the banner (windows and control); nothing when none is shown.
  void Destroy();

  // Probes probeUrl (on port) off the window thread; its answer comes to
  // parent as message, which parent's window procedure hands to OnProbeAnswer.
  void ShowWhenReachable(const std::string& probeUrl, uint16_t port, const std::wstring& viewUrl, HWND parent,
                         const RECT& area, UINT message);
  // The probe's answer (the message's WPARAM), on the window thread: shows
  // the banner when the page answered, logs the reason when not.
  void OnProbeAnswer(WPARAM answer);
  // Stops a probe that is running; its answer never comes.
  void StopProbe();

  // The outer window, or null.
  HWND Window() const { return wrapperWindow; }
  // Why the banner is not shown, or "" when it is or has not been tried.
  const std::string& Failure() const { return failure; }

  // Tests: another maker of the control, and another opener of new-window
  // links.
  void SetControlMaker(ControlMaker maker) { makeControl = std::move(maker); }
  void SetOpener(CBannerHost::Opener open) { opener = std::move(open); }

 private:
  // What the inner window holds while the control is embedded.
  struct Embedded {
    CComRef<CBannerHost> host;
    CComRef<IOleObject> control;
    CComRef<IWebBrowser2> browser;
    CComRef<IConnectionPoint> events;
    DWORD cookie = 0;
  };

  static LRESULT CALLBACK WrapperProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK BrowserProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // Embeds the control in the inner window; false with failure set.
  bool Embed(HWND window);
  // Takes the control out again, releasing everything Embed took.
  void Unembed();
  void Fail(const std::string& why);

  HINSTANCE instance;
  bool oleReady = false;
  bool classesReady = false;
  HWND wrapperWindow = nullptr;
  HWND browserWindow = nullptr;
  std::unique_ptr<Embedded> embedded;
  std::string failure;
  ControlMaker makeControl;
  CBannerHost::Opener opener = OpenInDefaultBrowser;
  // While probing: where and what to show.
  std::unique_ptr<CWebBannerProbe> probe;
  std::wstring pendingUrl;
  HWND pendingParent = nullptr;
  RECT pendingArea{};
};
