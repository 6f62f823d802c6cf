#include "ui/win32/BannerHost.h"

#include <exdisp.h>
#include <exdispid.h>
#include <shellapi.h>

#include <cwctype>
#include <new>
#include <utility>

std::atomic<long> CBannerHost::alive{0};

bool IsWebAddress(const std::wstring& url) {
  // The browser's command line takes the address in quotes: no character
  // there may end it (a quote, a blank, a control or line break), and none
  // that the address could not hold unescaped anyway (a backslash). Browsers
  // take no longer ones.
  constexpr size_t kMaxLength = 2048;
  if (url.size() > kMaxLength) return false;
  for (const wchar_t c : url) {
    if (c <= L' ' || c == L'"' || c == L'\\' || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 ||
        c == 0x2029) {
      return false;
    }
  }
  // The scheme: a letter, then letters, digits, "+", "-" or "." up to ":".
  const size_t colon = url.find(L':');
  if (colon == std::wstring::npos || colon == 0) return false;
  std::wstring scheme;
  for (size_t i = 0; i < colon; ++i) {
    const wchar_t c = url[i];
    if (c >= 0x80) return false;
    const bool letter = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
    if (!letter && (i == 0 || !((c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.'))) return false;
    scheme += static_cast<wchar_t>(std::towlower(c));
  }
  if (scheme != L"http" && scheme != L"https") return false;
  // Then "//" and a host: never a path of this machine or a share.
  return url.compare(colon + 1, 2, L"//") == 0 && colon + 3 < url.size() && url[colon + 3] != L'/' &&
         url[colon + 3] != L'?' && url[colon + 3] != L'#';
}

void OpenInDefaultBrowser(const std::wstring& url) {
  ::ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

CComRef<CBannerHost> CBannerHost::Make(HWND window, Opener opener) {
  // A COM object: its last Release deletes it.
  return CComRef<CBannerHost>::Adopt(new (std::nothrow) CBannerHost(window, std::move(opener)));
}

CBannerHost::CBannerHost(HWND hostWindow, Opener open) : window(hostWindow), opener(std::move(open)) { ++alive; }

CBannerHost::~CBannerHost() { --alive; }

HRESULT CBannerHost::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (riid == IID_IUnknown || riid == IID_IOleClientSite) {
    *object = static_cast<IOleClientSite*>(this);
  } else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceSite) {
    *object = static_cast<IOleInPlaceSite*>(this);
  } else if (riid == IID_IOleInPlaceUIWindow || riid == IID_IOleInPlaceFrame) {
    *object = static_cast<IOleInPlaceFrame*>(this);
  } else if (riid == IID_IDocHostUIHandler) {
    *object = static_cast<IDocHostUIHandler*>(this);
  } else if (riid == IID_IDispatch || riid == DIID_DWebBrowserEvents2) {
    *object = static_cast<IDispatch*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG CBannerHost::AddRef() { return ++references; }

ULONG CBannerHost::Release() {
  const ULONG left = --references;
  if (left == 0) delete this;
  return left;
}

// The client site: nothing is saved, there is no moniker and no container.
HRESULT CBannerHost::SaveObject() { return E_NOTIMPL; }
HRESULT CBannerHost::GetMoniker(DWORD, DWORD, IMoniker** moniker) {
  if (moniker) *moniker = nullptr;
  return E_NOTIMPL;
}
HRESULT CBannerHost::GetContainer(IOleContainer** container) {
  if (container) *container = nullptr;
  return E_NOINTERFACE;
}
HRESULT CBannerHost::ShowObject() { return S_OK; }
HRESULT CBannerHost::OnShowWindow(WINBOOL) { return S_OK; }
HRESULT CBannerHost::RequestNewObjectLayout() { return E_NOTIMPL; }

HRESULT CBannerHost::GetWindow(HWND* out) {
  if (!out) return E_POINTER;
  *out = window;
  return S_OK;
}
HRESULT CBannerHost::ContextSensitiveHelp(WINBOOL) { return E_NOTIMPL; }

// The in-place site: the control is active in the whole banner window.
HRESULT CBannerHost::CanInPlaceActivate() { return S_OK; }
HRESULT CBannerHost::OnInPlaceActivate() { return S_OK; }
HRESULT CBannerHost::OnUIActivate() { return S_OK; }

HRESULT CBannerHost::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                      LPRECT clip, LPOLEINPLACEFRAMEINFO info) {
  if (!frame || !document || !position || !clip || !info) return E_POINTER;
  *frame = static_cast<IOleInPlaceFrame*>(this);
  AddRef();
  *document = nullptr;  // the frame is the document window too
  ::GetClientRect(window, position);
  ::GetClientRect(window, clip);
  info->fMDIApp = FALSE;
  info->hwndFrame = window;
  info->haccel = nullptr;
  info->cAccelEntries = 0;
  return S_OK;
}

HRESULT CBannerHost::Scroll(SIZE) { return E_NOTIMPL; }
HRESULT CBannerHost::OnUIDeactivate(WINBOOL) { return S_OK; }
HRESULT CBannerHost::OnInPlaceDeactivate() { return S_OK; }
HRESULT CBannerHost::DiscardUndoState() { return E_NOTIMPL; }
HRESULT CBannerHost::DeactivateAndUndo() { return E_NOTIMPL; }

HRESULT CBannerHost::OnPosRectChange(LPCRECT position) {
  if (!position || !control) return S_OK;
  CComRef<IOleInPlaceObject> inPlace;
  if (SUCCEEDED(control->QueryInterface(IID_IOleInPlaceObject, inPlace.OutVoid()))) {
    inPlace->SetObjectRects(position, position);
  }
  return S_OK;
}

// The frame: no border space, no menus, no status line, no accelerators.
HRESULT CBannerHost::GetBorder(LPRECT) { return INPLACE_E_NOTOOLSPACE; }
HRESULT CBannerHost::RequestBorderSpace(LPCBORDERWIDTHS) { return INPLACE_E_NOTOOLSPACE; }
HRESULT CBannerHost::SetBorderSpace(LPCBORDERWIDTHS) { return OLE_E_INVALIDRECT; }
HRESULT CBannerHost::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) { return S_OK; }
HRESULT CBannerHost::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) { return E_NOTIMPL; }
HRESULT CBannerHost::SetMenu(HMENU, HOLEMENU, HWND) { return S_OK; }
HRESULT CBannerHost::RemoveMenus(HMENU) { return E_NOTIMPL; }
HRESULT CBannerHost::SetStatusText(LPCOLESTR) { return S_OK; }
HRESULT CBannerHost::EnableModeless(WINBOOL) { return S_OK; }
HRESULT CBannerHost::TranslateAccelerator(LPMSG, WORD) { return S_FALSE; }

// The document host: a right click shows nothing (the host claims to have
// shown the menu), the page has neither border nor scroll bars, everything
// else is left to the control.
HRESULT CBannerHost::ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) { return S_OK; }

HRESULT CBannerHost::GetHostInfo(DOCHOSTUIINFO* info) {
  if (!info) return E_POINTER;
  info->dwFlags = DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO;
  info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
  return S_OK;
}

HRESULT CBannerHost::ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                            IOleInPlaceUIWindow*) {
  return S_OK;
}
HRESULT CBannerHost::HideUI() { return S_OK; }
HRESULT CBannerHost::UpdateUI() { return S_OK; }
HRESULT CBannerHost::OnDocWindowActivate(WINBOOL) { return S_OK; }
HRESULT CBannerHost::OnFrameWindowActivate(WINBOOL) { return S_OK; }
HRESULT CBannerHost::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, WINBOOL) { return S_OK; }
HRESULT CBannerHost::TranslateAccelerator(LPMSG, const GUID*, DWORD) { return S_FALSE; }
HRESULT CBannerHost::GetOptionKeyPath(LPOLESTR* key, DWORD) {
  if (key) *key = nullptr;
  return S_FALSE;
}
HRESULT CBannerHost::GetDropTarget(IDropTarget*, IDropTarget** target) {
  if (target) *target = nullptr;
  return E_NOTIMPL;
}
HRESULT CBannerHost::GetExternal(IDispatch** external) {
  if (external) *external = nullptr;
  return E_NOTIMPL;
}
HRESULT CBannerHost::TranslateUrl(DWORD, LPWSTR, LPWSTR* out) {
  if (out) *out = nullptr;
  return S_FALSE;
}
HRESULT CBannerHost::FilterDataObject(IDataObject*, IDataObject** filtered) {
  if (filtered) *filtered = nullptr;
  return S_FALSE;
}

// The event sink: late-bound only, so there is no type information and no
// names to look up.
HRESULT CBannerHost::GetTypeInfoCount(UINT* count) {
  if (count) *count = 0;
  return S_OK;
}
HRESULT CBannerHost::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}
HRESULT CBannerHost::GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) {
  for (UINT i = 0; ids && i < count; ++i) ids[i] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

HRESULT CBannerHost::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT*, EXCEPINFO*, UINT*) {
  switch (id) {
    case DISPID_NEWWINDOW3:
      // NewWindow3(ppDisp, Cancel, dwFlags, bstrUrlContext, bstrUrl): the
      // arguments arrive last first.
      if (parameters && parameters->cArgs >= 5) OnNewWindow(&parameters->rgvarg[0], &parameters->rgvarg[3]);
      return S_OK;
    case DISPID_NEWWINDOW:   // the older requests come with no address:
    case DISPID_NEWWINDOW2:  // NewWindow3 follows them
    case DISPID_BEFORENAVIGATE:
    case DISPID_NAVIGATECOMPLETE:
    case DISPID_BEFORENAVIGATE2:
    case DISPID_NAVIGATECOMPLETE2:
    case DISPID_WINDOWCLOSING:
      return S_OK;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

void CBannerHost::OnNewWindow(const VARIANT* url, VARIANT* cancel) {
  if (cancel && cancel->vt == (VT_BYREF | VT_BOOL) && cancel->pboolVal) *cancel->pboolVal = VARIANT_TRUE;
  if (!url || url->vt != VT_BSTR || !url->bstrVal) return;
  const std::wstring address(url->bstrVal, ::SysStringLen(url->bstrVal));
  if (IsWebAddress(address) && opener) opener(address);
}
