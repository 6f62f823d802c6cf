/*
 * Hosts the web browser control in two nested windows whose classes the constructor registers.
 * Create makes the outer window and then the inner one. The inner window's WM_CREATE runs Embed,
 * so a failed embed makes that CreateWindowExW return null with failure already set. Both window
 * procedures find this object through GWLP_USERDATA, which is stored at WM_NCCREATE. Destroying
 * the outer window takes the inner one with it; the inner window's WM_DESTROY runs Unembed, and
 * each window's WM_NCDESTROY clears its handle. ShowWhenReachable stores where to show the page
 * and starts a probe, and OnProbeAnswer then calls Create or records the reason.
 */
#include "ui/win32/WebBanner.h"

#include <exdisp.h>
#include <ocidl.h>
#include <oleauto.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "app/Log.h"
#include "platform/Errors.h"

namespace {

// The window driver finds the banner by looking up kWrapperClass among the patcher window's
// children, so renaming it breaks that lookup.
constexpr const wchar_t* kWrapperClass = L"OstrendBannerWrapper";
constexpr const wchar_t* kBrowserClass = L"OstrendBannerBrowser";
// The inner window's child id; the wrapper's WM_SIZE finds the inner window through it with
// GetDlgItem.
constexpr int kBrowserId = 1000;

std::string HresultText(HRESULT result) {
  // 16 bytes hold "0x", eight hex digits and the terminator.
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// Null until WM_NCCREATE has stored the pointer; only WM_CREATE uses the result unchecked, because
// it always comes after WM_NCCREATE.
CWebBanner* BannerOf(HWND window) {
  return reinterpret_cast<CWebBanner*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Remembers the banner given to CreateWindowExW with the window.
void KeepBanner(HWND window, LPARAM lParam) {
  // lpCreateParams is the this passed as the last argument of CreateWindowExW in Create.
  const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
  ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
}

struct BstrFree {
  void operator()(BSTR text) const { ::SysFreeString(text); }
};

}  // namespace

CWebBanner::CWebBanner() : instance(::GetModuleHandleW(nullptr)) {
  // Every successful initialisation (also the "already initialised" one)
  // counts and is matched by the destructor.
  oleReady = SUCCEEDED(::OleInitialize(nullptr));
  WNDCLASSEXW wrapper{};
  wrapper.cbSize = sizeof(wrapper);
  wrapper.style = CS_HREDRAW | CS_VREDRAW;
  wrapper.lpfnWndProc = WrapperProcedure;
  wrapper.hInstance = instance;
  wrapper.lpszClassName = kWrapperClass;
  // The inner class copies the wrapper's style and instance and differs only in procedure and
  // name.
  WNDCLASSEXW browser = wrapper;
  browser.lpfnWndProc = BrowserProcedure;
  browser.lpszClassName = kBrowserClass;
  const bool wrapperMade = ::RegisterClassExW(&wrapper) != 0;
  const bool browserMade = ::RegisterClassExW(&browser) != 0;
  classesReady = wrapperMade && browserMade;
  // If only one class was registered, it is removed again and Create then refuses. A class that
  // already exists makes registration fail too.
  if (!classesReady) {
    if (wrapperMade) ::UnregisterClassW(kWrapperClass, instance);
    if (browserMade) ::UnregisterClassW(kBrowserClass, instance);
  }
}

CWebBanner::~CWebBanner() {
  // The probe is stopped and the control released before OLE is ended, so no answer is posted and
  // no COM object outlives OleUninitialize.
  StopProbe();
  Destroy();
  if (classesReady) {
    ::UnregisterClassW(kWrapperClass, instance);
    ::UnregisterClassW(kBrowserClass, instance);
  }
  if (oleReady) ::OleUninitialize();
}

void CWebBanner::Fail(const std::string& why) {
  failure = why;
  // The window driver searches the log for this exact prefix to report the reason.
  LogLine("banner: not shown: " + why);
}

bool CWebBanner::Create(const std::wstring& url, int x, int y, int width, int height, HWND parent, int kind) {
  // A second Create while a banner exists returns false and leaves failure untouched.
  if (wrapperWindow) return false;
  failure.clear();
  if (!oleReady) {
    Fail("OLE could not be initialised on the window thread");
    return false;
  }
  if (!classesReady) {
    Fail("the banner's window classes could not be registered");
    return false;
  }
  const DWORD style = kind == kChildKind ? WS_CHILD | WS_CLIPCHILDREN : WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  // Passing this lets WrapperProcedure store the object at WM_NCCREATE.
  wrapperWindow = ::CreateWindowExW(0, kWrapperClass, L"", style, 0, 0, 0, 0, parent, nullptr, instance, this);
  if (!wrapperWindow) {
    Fail("its window could not be made: " + platform::ErrorText(::GetLastError()));
    return false;
  }
  // Its creation embeds the control, or fails.
  browserWindow = ::CreateWindowExW(0, kBrowserClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, wrapperWindow,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(kBrowserId)), instance, this);
  if (!browserWindow) {
    // failure holds Embed's reason, set during the inner window's WM_CREATE; the generic text is
    // used only when Embed left none.
    const std::string why = failure.empty() ? "its browser window could not be made" : failure;
    ::DestroyWindow(wrapperWindow);
    wrapperWindow = nullptr;
    Fail(why);
    return false;
  }
  // What the page then does (an error page included) is the control's business.
  std::unique_ptr<OLECHAR, BstrFree> address(::SysAllocStringLen(url.data(), static_cast<UINT>(url.size())));
  // Navigate's optional arguments are all passed as one empty VARIANT.
  VARIANT none;
  ::VariantInit(&none);
  // If the BSTR could not be allocated, nothing is navigated, but the window is still shown and
  // true is returned.
  if (embedded && embedded->browser && address) {
    embedded->browser->Navigate(address.get(), &none, &none, &none, &none);
  }
  ::MoveWindow(wrapperWindow, x, y, width, height, TRUE);
  ::ShowWindow(wrapperWindow, SW_SHOW);
  // MoveWindow sends WM_SIZE to the wrapper, which sizes the inner window, which in turn sizes the
  // control.
  return true;
}

void CWebBanner::Destroy() {
  // DestroyWindow on the outer window also destroys the inner one, and the inner window's
  // WM_DESTROY runs Unembed.
  if (wrapperWindow) ::DestroyWindow(wrapperWindow);  // the inner window and the control go with it
  wrapperWindow = nullptr;
  browserWindow = nullptr;
}

bool CWebBanner::Embed(HWND window) {
  // Runs inside the inner window's WM_CREATE, so window is the inner window.
  auto record = std::make_unique<Embedded>();
  record->host = CBannerHost::Make(window, opener);
  if (!record->host) {
    failure = "no memory for the control's host";
    return false;
  }
  // The test hook replaces CoCreateInstance when one is set.
  HRESULT result = makeControl ? makeControl(record->control)
                               : ::CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                                    record->control.OutVoid());
  if (FAILED(result) || !record->control) {
    record->control.Reset();
    failure = "the web browser control could not be made (" + HresultText(result) + ")";
    return false;
  }
  // The record is published before the control is placed, so Unembed can release whatever a later
  // step took.
  embedded = std::move(record);
  IOleObject* control = embedded->control.Get();
  embedded->host->SetControl(control);
  IOleClientSite* site = static_cast<IOleClientSite*>(embedded->host.Get());
  result = control->SetClientSite(site);
  if (SUCCEEDED(result)) {
    control->SetHostNames(L"Ostrend", nullptr);
    ::OleSetContainedObject(control, TRUE);
    RECT area;
    ::GetClientRect(window, &area);
    // Activates the control in place over the inner window's whole client area, with the host as
    // its site.
    result = control->DoVerb(OLEIVERB_SHOW, nullptr, site, 0, window, &area);
  }
  if (SUCCEEDED(result)) {
    result = control->QueryInterface(IID_IWebBrowser2, embedded->browser.OutVoid());
  }
  // Any failed step, or a missing IWebBrowser2, undoes everything through Unembed.
  if (FAILED(result) || !embedded->browser) {
    failure = "the web browser control could not be placed in its window (" + HresultText(result) + ")";
    Unembed();
    return false;
  }
  // Without its events the banner still shows; new-window links are then the
  // control's own.
  CComRef<IConnectionPointContainer> points;
  // If Advise fails, the connection point is dropped and cookie stays 0. If an earlier query
  // fails, events stays null. Either way, Unembed then skips Unadvise.
  if (SUCCEEDED(control->QueryInterface(IID_IConnectionPointContainer,
                                        points.OutVoid())) &&
      SUCCEEDED(points->FindConnectionPoint(DIID_DWebBrowserEvents2, embedded->events.Out())) &&
      FAILED(embedded->events->Advise(embedded->host->Sink(), &embedded->cookie))) {
    embedded->events.Reset();
    embedded->cookie = 0;
  }
  RECT area;
  ::GetClientRect(window, &area);
  // The control fills the inner window, whose size is still 0 by 0 here until Create moves the
  // wrapper.
  embedded->browser->put_Left(0);
  embedded->browser->put_Top(0);
  embedded->browser->put_Width(area.right - area.left);
  embedded->browser->put_Height(area.bottom - area.top);
  return true;
}

void CWebBanner::Unembed() {
  if (!embedded) return;
  // Moving the record out first means a WM_SIZE arriving during teardown finds no control.
  std::unique_ptr<Embedded> record = std::move(embedded);
  // Teardown runs in this order: events are cut, the browser interface released, the control
  // closed, its site cleared, and then the host detached.
  if (record->events && record->cookie) record->events->Unadvise(record->cookie);
  record->events.Reset();
  record->browser.Reset();
  if (record->control) {
    record->control->Close(OLECLOSE_NOSAVE);
    record->control->SetClientSite(nullptr);
  }
  record->host->SetControl(nullptr);
  record->control.Reset();
  record->host.Reset();
}

LRESULT CALLBACK CWebBanner::WrapperProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE:
      KeepBanner(window, lParam);
      break;
    // The low and high words of lParam are the new client width and height.
    case WM_SIZE:
      if (HWND browser = ::GetDlgItem(window, kBrowserId)) {
        ::MoveWindow(browser, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
      }
      return 0;
    case WM_ERASEBKGND:
      // Returning 0 skips erasing, since the control covers the whole area.
      return 0;  // the control covers it all
    case WM_NCDESTROY:
      // The handle is cleared only when it is still this window, so a later banner's handle is
      // kept.
      if (CWebBanner* banner = BannerOf(window); banner && banner->wrapperWindow == window) {
        banner->wrapperWindow = nullptr;
      }
      break;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK CWebBanner::BrowserProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE:
      KeepBanner(window, lParam);
      break;
    case WM_CREATE:
      // Returning -1 makes the inner window's CreateWindowExW fail, and Create then reports
      // Embed's failure.
      return BannerOf(window)->Embed(window) ? 0 : -1;
    case WM_SIZE:
      if (CWebBanner* banner = BannerOf(window); banner && banner->embedded && banner->embedded->browser) {
        banner->embedded->browser->put_Width(LOWORD(lParam));
        banner->embedded->browser->put_Height(HIWORD(lParam));
      }
      return 0;
    case WM_DESTROY:
      // Unembed runs here, while the window still exists for the control to leave.
      if (CWebBanner* banner = BannerOf(window)) banner->Unembed();
      break;
    case WM_NCDESTROY:
      if (CWebBanner* banner = BannerOf(window); banner && banner->browserWindow == window) {
        banner->browserWindow = nullptr;
      }
      break;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

void CWebBanner::ShowWhenReachable(const std::string& probeUrl, uint16_t port, const std::wstring& viewUrl,
                                   HWND parent, const RECT& area, UINT message) {
  // An earlier probe is stopped so that its answer cannot arrive for the new page.
  StopProbe();
  pendingUrl = viewUrl;
  pendingParent = parent;
  pendingArea = area;
  // The answer is posted to parent as message; parent's procedure must pass the WPARAM to
  // OnProbeAnswer.
  probe = std::make_unique<CWebBannerProbe>(probeUrl, port, parent, message);
}

void CWebBanner::OnProbeAnswer(WPARAM answer) {
  // A null probe means StopProbe ran meanwhile, so the answer is ignored.
  if (!probe) return;  // stopped meanwhile
  probe.reset();       // its thread has ended, or is about to
  if (answer != CWebBannerProbe::kReachable) {
    Fail(CWebBannerProbe::Reason(answer));
    return;
  }
  // The area is turned into a size, e.g. left 10 and right 310 give a width of 300.
  Create(pendingUrl, pendingArea.left, pendingArea.top, pendingArea.right - pendingArea.left,
         pendingArea.bottom - pendingArea.top, pendingParent, kChildKind);
}

// Resetting the probe runs its destructor, which stops it and joins both threads.
void CWebBanner::StopProbe() { probe.reset(); }
