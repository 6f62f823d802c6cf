// The banner on Windows, under Wine: the host towards the control (its new-
// window links, its reference counts against Wine's own web browser control
// and against a control that fails), and the see-through paths: a control
// that cannot be made, a page that cannot be reached. Wine's browser engine
// is switched off (WINEDLLOVERRIDES="mshtml=d"), so no page is drawn.
#include <winsock2.h>  // before windows.h
#include <windows.h>
#include <exdisp.h>
#include <exdispid.h>
#include <gtest/gtest.h>
#include <oleauto.h>

#include <cstdint>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/Log.h"
#include "ui/win32/BannerHost.h"
#include "ui/win32/WebBanner.h"
#include "ui/win32/WebBannerProbe.h"
#include "ui/win32/tests/TestWindow.h"

namespace {

using testsupport::CTestWindow;
using testsupport::PumpUntil;

// The message the probe posts to the test window with its verdict in wParam; each probing test
// routes it on to the banner.
constexpr UINT kProbeAnswer = WM_APP + 7;

TEST(BannerLinks, OnlyWebAddressesLeave) {
  struct Case {
    std::wstring url;
    bool web;
  };
  const std::wstring longPath(2100, L'a');
  // The case built with an explicit length of 32 keeps its embedded NUL: 19 characters of address,
  // the NUL, and 12 after it. A check that stopped at the NUL would wrongly see a plain web
  // address.
  for (const Case& c : std::vector<Case>{{L"http://127.0.0.1/news.html", true},
                                         {L"https://example.com/", true},
                                         {L"HTTPS://EXAMPLE.COM/", true},
                                         {L"Http://example.com", true},
                                         {L"https://example.com/a?b=%22c%22#d", true},
                                         {L"https://\u4f8b\u3048.jp/\u30cb\u30e5\u30fc\u30b9", true},
                                         {L"http://example.com/" + longPath.substr(0, 1900), true},
                                         {L"ftp://127.0.0.1/patch.exe", false},
                                         {L"mailto:player@example.com", false},
                                         {L"file:///C:/windows/notepad.exe", false},
                                         {L"javascript:alert(1)", false},
                                         {L"C:\\windows\\notepad.exe", false},
                                         {L"\\\\server\\share\\x.exe", false},
                                         {L"httpx://example.com", false},
                                         {L" http://example.com", false},
                                         {L"http", false},
                                         {L"", false},
                                         // Handed to the browser's command line: a quote or a blank
                                         // there would end the address and start arguments.
                                         {L"http://example.com/\" --new-window file:///C:/x", false},
                                         {L"http://example.com/a b", false},
                                         {L"http://example.com/a\tb", false},
                                         {L"http://example.com/\r\nfile:///C:/x", false},
                                         {std::wstring(L"http://example.com/\0file:///C:/x", 32), false},
                                         {L"http://example.com/a\u2028b", false},
                                         // No host, or a path where the host belongs.
                                         {L"http:calc.exe", false},
                                         {L"http:\\\\server\\share\\x.exe", false},
                                         {L"http://\\server\\share", false},
                                         {L"http:///C:/windows", false},
                                         {L"http://", false},
                                         // Longer than any browser takes.
                                         {L"http://example.com/" + longPath, false}}) {
    // Only the first 80 characters are shown on failure, so the 2119-character case does not flood
    // the output.
    const std::wstring shown = c.url.substr(0, 80);
    EXPECT_EQ(IsWebAddress(c.url), c.web) << std::string(shown.begin(), shown.end());
  }
}

// Fires the control's NewWindow3 at sink as the control does: the arguments
// last first; the cancel flag by reference.
HRESULT FireNewWindow(IDispatch* sink, const wchar_t* url, VARIANT_BOOL& cancel) {
  // In DISPPARAMS the arguments go in reverse. Slot 0 is NewWindow3's last parameter (the
  // address), then the context address, the flags, Cancel by reference, and the new window's
  // dispatch slot by reference.
  VARIANT arguments[5];
  for (VARIANT& argument : arguments) ::VariantInit(&argument);
  // A null url makes a VT_BSTR holding a null string. The string belongs to this function and is
  // freed after Invoke returns.
  BSTR address = url ? ::SysAllocString(url) : nullptr;
  arguments[0].vt = VT_BSTR;
  arguments[0].bstrVal = address;
  arguments[1].vt = VT_BSTR;
  arguments[1].bstrVal = nullptr;
  arguments[2].vt = VT_I4;
  arguments[2].lVal = 0;
  arguments[3].vt = VT_BYREF | VT_BOOL;
  arguments[3].pboolVal = &cancel;
  // The control hands the sink a pointer to a null dispatch for the window it would open; a sink
  // that leaves it null asks for no new window object.
  IDispatch* none = nullptr;
  arguments[4].vt = VT_BYREF | VT_DISPATCH;
  arguments[4].ppdispVal = &none;
  // Five positional arguments and no named ones.
  DISPPARAMS parameters{arguments, nullptr, 5, 0};
  // No result, exception information or argument-error index is asked for; only the returned
  // HRESULT is checked.
  const HRESULT result =
      sink->Invoke(DISPID_NEWWINDOW3, IID_NULL, 0, DISPATCH_METHOD, &parameters, nullptr, nullptr, nullptr);
  if (address) ::SysFreeString(address);
  return result;
}

// Every NewWindow3 is cancelled. Web addresses reach the callback once and verbatim, while the
// other cases, including an empty and a null address, reach it never.
TEST(BannerHost, NewWindowsAreNeverOpenedAndWebAddressesGoToTheDefaultBrowser) {
  std::vector<std::wstring> opened;
  {
    // The callback stands in for the default browser by recording each address it is given.
    CComRef<CBannerHost> host = CBannerHost::Make(nullptr, [&](const std::wstring& url) { opened.push_back(url); });
    ASSERT_TRUE(host);
    CComRef<IDispatch> sink;
    // The events dispatch interface the control would connect to.
    ASSERT_EQ(host->QueryInterface(DIID_DWebBrowserEvents2, sink.OutVoid()), S_OK);
    struct Case {
      const wchar_t* url;
      bool opened;
    };
    for (const Case& c : std::vector<Case>{{L"http://127.0.0.1/news.html", true},
                                           {L"https://example.com/a?b=c", true},
                                           {L"ftp://127.0.0.1/patch.exe", false},
                                           {L"mailto:player@example.com", false},
                                           {L"", false},
                                           {nullptr, false}}) {
      VARIANT_BOOL cancel = VARIANT_FALSE;
      // Cleared per case, so each case compares only what its own event opened.
      opened.clear();
      EXPECT_EQ(FireNewWindow(sink.Get(), c.url, cancel), S_OK);
      EXPECT_EQ(cancel, VARIANT_TRUE) << "no window opens";
      EXPECT_EQ(opened, c.opened ? std::vector<std::wstring>{c.url} : std::vector<std::wstring>{});
    }
    // Other events: the navigation ones are acknowledged, unknown ones not.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // BeforeNavigate2 is acknowledged even with no arguments at all.
    EXPECT_EQ(sink->Invoke(DISPID_BEFORENAVIGATE2, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              S_OK);
    // An identifier the host does not know is refused with DISP_E_MEMBERNOTFOUND.
    EXPECT_EQ(sink->Invoke(9999, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);

    // The page: no border, no scroll bars, no context menu.
    CComRef<IDocHostUIHandler> ui;
    ASSERT_EQ(host->QueryInterface(IID_IDocHostUIHandler, ui.OutVoid()), S_OK);
    DOCHOSTUIINFO info{};
    info.cbSize = sizeof(info);
    ASSERT_EQ(ui->GetHostInfo(&info), S_OK);
    // Only these two flags are checked; the host may set others.
    EXPECT_EQ(info.dwFlags & (DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO),
              static_cast<DWORD>(DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO));
    POINT at{10, 10};
    // S_OK from ShowContextMenu tells the control the host handled the menu, so the control shows
    // none of its own.
    EXPECT_EQ(ui->ShowContextMenu(0, &at, nullptr, nullptr), S_OK) << "the host claims the menu";

    // One object: every interface answers for the same identity.
    CComRef<IUnknown> viaSite, viaSink;
    CComRef<IOleInPlaceSite> site;
    // COM identity: asking any interface of one object for IUnknown yields the same pointer.
    // Comparing the in-place site's and the event sink's answers shows they are one object.
    ASSERT_EQ(host->QueryInterface(IID_IOleInPlaceSite, site.OutVoid()), S_OK);
    site->QueryInterface(IID_IUnknown, viaSite.OutVoid());
    sink->QueryInterface(IID_IUnknown, viaSink.OutVoid());
    EXPECT_EQ(viaSite.Get(), viaSink.Get());
  }
  // Leaving the block released every reference taken above (host, sink, ui, site and both
  // IUnknowns), so no host may remain.
  EXPECT_EQ(CBannerHost::Alive(), 0) << "every reference released";
}

// A control whose in-place activation fails; it holds its client site as a
// control does, and counts its own references.
class CFailingControl final : public IOleObject {
 public:
  // Starts at 1 for the test's own reference on the stack. After the banner is gone the test
  // expects exactly 1 again.
  ULONG references = 1;
  IOleClientSite* site = nullptr;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    // Only IUnknown and IOleObject are answered; each success adds a reference that the caller
    // must release.
    if (riid != IID_IUnknown && riid != IID_IOleObject) return E_NOINTERFACE;
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  // Release never deletes, because the object lives on the test's stack; only the count tells
  // whether the banner released what it took.
  ULONG STDMETHODCALLTYPE Release() override { return --references; }  // lives on the test's stack
  // The new site is taken before the old one is released, so giving the same site twice never
  // drops it to zero. A null site releases the held one and clears the field.
  HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* given) override {
    if (given) given->AddRef();
    if (site) site->Release();
    site = given;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite**) override { return E_NOTIMPL; }
  // These succeed, so the one step that fails is DoVerb.
  HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE InitFromData(IDataObject*, WINBOOL, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
  // In-place activation fails with E_FAIL, 0x80004005, the code the second case expects in its
  // message.
  HRESULT STDMETHODCALLTYPE DoVerb(LONG, LPMSG, IOleClientSite*, LONG, HWND, LPCRECT) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Update() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsUpToDate() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetUserType(DWORD, LPOLESTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Advise(IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }
};

// Reads the whole log file as bytes. The path's bytes are taken as UTF-8 when opening, and a file
// that cannot be opened gives an empty string.
std::string LogText() {
  const std::string path = DefaultLogPath();
  std::ifstream file(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The banner area of the test window holds no window of the banner's: the
// window's own see-through colour shows there.
void ExpectSeeThrough(HWND parent) {
  // No window of the banner's wrapper class remains under the parent.
  EXPECT_EQ(::FindWindowExW(parent, nullptr, L"OstrendBannerWrapper", nullptr), nullptr);
  // The middle of the banner area: left 30 plus half of 722 is 391, and top 30 plus half of 391,
  // truncated, is 225.
  POINT middle{30 + 361, 30 + 195};
  // ChildWindowFromPoint returns the parent itself when no child covers the point.
  EXPECT_EQ(::ChildWindowFromPoint(parent, middle), parent);
}

class WebBannerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(window.Handle(), nullptr) << "no window: is there a display?"; }
  // 800 by 460 holds the banner area from 30,30 to 752,421 used by every test.
  CTestWindow window{800, 460};
};

TEST_F(WebBannerTest, ACreationFailureLeavesTheAreaSeeThroughAndSaysWhy) {
  struct Case {
    const char* name;
    HRESULT made;  // what making the control answers (S_OK: CFailingControl)
    const char* why;
  };
  // REGDB_E_CLASSNOTREG makes the maker fail before any control exists. S_OK hands over the
  // failing control, so the failure comes later, at in-place activation.
  for (const Case& c : std::vector<Case>{
           {"not registered", REGDB_E_CLASSNOTREG, "the web browser control could not be made (0x80040154)"},
           {"activation fails", S_OK, "the web browser control could not be placed in its window (0x80004005)"}}) {
    SCOPED_TRACE(c.name);
    // Declared outside the banner's block, so its site and reference count can be checked after
    // the banner is destroyed.
    CFailingControl control;
    {
      CWebBanner banner;
      banner.SetControlMaker([&](CComRef<IOleObject>& made) {
        if (FAILED(c.made)) return c.made;
        made = &control;
        return S_OK;
      });
      // Create reports failure, makes no window, and records the reason in words.
      EXPECT_FALSE(banner.Create(L"http://127.0.0.1/index.html", 30, 30, 722, 391, window.Handle(),
                                 CWebBanner::kChildKind));
      EXPECT_EQ(banner.Window(), nullptr);
      EXPECT_EQ(banner.Failure(), c.why);
      ExpectSeeThrough(window.Handle());
      // The same reason is written to the log with the "banner: not shown: " prefix.
      EXPECT_NE(LogText().find(std::string("banner: not shown: ") + c.why), std::string::npos) << DefaultLogPath();
    }
    EXPECT_EQ(CBannerHost::Alive(), 0) << "the host is released";
    // A null site after the banner's destruction means the banner handed the site back, which
    // released the host's reference held by the control.
    EXPECT_EQ(control.site, nullptr) << "the control was given its site back";
    EXPECT_EQ(control.references, 1u) << "only the test's own reference is left";
  }
}

TEST_F(WebBannerTest, TheSystemsControlIsEmbeddedAndEveryReferenceGoesWithTheBanner) {
  // Wine's web browser control, without its page engine.
  CComRef<IOleObject> kept;
  {
    CWebBanner banner;
    banner.SetControlMaker([&](CComRef<IOleObject>& made) {
      // Creates Wine's web browser control in-process, asking for IOleObject.
      const HRESULT result = ::CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                                made.OutVoid());
      // kept holds its own reference, so the control outlives the banner and its final count can
      // be read below.
      kept = made;
      return result;
    });
    ASSERT_TRUE(banner.Create(L"http://127.0.0.1:9/index.html", 30, 30, 722, 391, window.Handle(),
                              CWebBanner::kChildKind))
        << banner.Failure();
    ASSERT_NE(banner.Window(), nullptr);
    RECT area;
    ::GetWindowRect(banner.Window(), &area);
    // The banner's window takes exactly the requested size.
    EXPECT_EQ(area.right - area.left, 722);
    EXPECT_EQ(area.bottom - area.top, 391);
    EXPECT_EQ(CBannerHost::Alive(), 1);
    // The predicate never holds, so this only pumps messages for 300 ms.
    PumpUntil([] { return false; }, 300);  // let the control settle in
    banner.Destroy();
    EXPECT_EQ(banner.Window(), nullptr);
    ExpectSeeThrough(window.Handle());
    EXPECT_EQ(CBannerHost::Alive(), 0) << "the control released every reference to its host";
  }
  ASSERT_TRUE(kept);
  // Reset releases kept's reference and returns what remains; 0 means the banner held none.
  EXPECT_EQ(kept.Reset(), 0u) << "the banner released every reference to the control";
}

// A loopback port that nothing listens on.
uint16_t ClosedPort() {
  WSADATA data;
  // 0 means no port could be found; the caller that asserts treats it as failure.
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The zero port left by the value-initialisation lets the system pick a free one, and
  // getsockname reads which.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof(address);
  uint16_t port = 0;
  // The socket is bound but never listens, so a connection to the port is refused.
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::closesocket(s);
  ::WSACleanup();
  return port;
}

TEST_F(WebBannerTest, AnUnreachablePageIsNotShownAndTheReasonIsLogged) {
  const uint16_t port = ClosedPort();
  // A 0 here means ClosedPort could not find a port.
  ASSERT_NE(port, 0);
  CWebBanner banner;
  bool made = false;
  // The maker must never run: an unreachable page stops before any control is made.
  banner.SetControlMaker([&](CComRef<IOleObject>&) {
    made = true;
    return E_FAIL;
  });
  bool answered = false;
  WPARAM answer = 99;
  // The banner learns the verdict only through OnProbeAnswer, so the handler forwards it after
  // recording it.
  window.On(kProbeAnswer, [&](WPARAM wParam, LPARAM) {
    answered = true;
    answer = wParam;
    banner.OnProbeAnswer(wParam);
  });
  const DWORD began = ::GetTickCount();
  RECT area{30, 30, 30 + 722, 30 + 391};
  // The probe checks the first address on the given port. The second is what the control would
  // show, in the given area of the given window, with the verdict posted as the given message.
  banner.ShowWhenReachable("http://127.0.0.1/Ostrend/Launcher/LIVE/en/index.html", port,
                           L"http://127.0.0.1/index.html", window.Handle(), area, kProbeAnswer);
  ASSERT_TRUE(PumpUntil([&] { return answered; }));
  // Ten refused tries, nine waits of 128 ms between them.
  EXPECT_GE(::GetTickCount() - began, 9u * 128u);
  // The verdict for refused connections is kUnreachable, distinct from kTooSlow for a host that
  // never answers.
  EXPECT_EQ(answer, static_cast<WPARAM>(CWebBannerProbe::kUnreachable));
  EXPECT_FALSE(made) << "no control is made for an unreachable page";
  EXPECT_EQ(banner.Window(), nullptr);
  EXPECT_EQ(banner.Failure(), "the banner page could not be reached");
  ExpectSeeThrough(window.Handle());
  EXPECT_NE(LogText().find("banner: not shown: the banner page could not be reached"), std::string::npos);
}

// A host that takes the connection and never answers: the probe gives up
// by itself within its time limit.
TEST_F(WebBannerTest, AHostThatNeverAnswersIsGivenUpWithinTheLimit) {
  WSADATA data;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof(address);
  // Binding port 0 lets the system pick a free loopback port, which getsockname reads back.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 16), 0);  // connections wait in the backlog, unanswered
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  CWebBanner banner;
  bool answered = false;
  WPARAM answer = 99;
  window.On(kProbeAnswer, [&](WPARAM wParam, LPARAM) {
    answered = true;
    answer = wParam;
    banner.OnProbeAnswer(wParam);
  });
  const DWORD began = ::GetTickCount();
  // The probe's connection succeeds into the backlog but no request is ever read, so only the
  // probe's own time limit ends the wait.
  banner.ShowWhenReachable("http://127.0.0.1/index.html", ntohs(address.sin_port), L"http://127.0.0.1/index.html",
                           window.Handle(), RECT{30, 30, 752, 421}, kProbeAnswer);
  // The 60-second cap lies well above the probe's limit, so a timeout here means the probe never
  // gave up.
  ASSERT_TRUE(PumpUntil([&] { return answered; }, 60000));
  const DWORD took = ::GetTickCount() - began;
  // The verdict may come up to 100 ms before the limit, which allows for tick-count granularity,
  // and must come within 5 seconds after it.
  EXPECT_GE(took, CWebBannerProbe::kLimitMs - 100);
  EXPECT_LT(took, CWebBannerProbe::kLimitMs + 5000);
  EXPECT_EQ(answer, static_cast<WPARAM>(CWebBannerProbe::kTooSlow));
  EXPECT_EQ(banner.Window(), nullptr);
  EXPECT_EQ(banner.Failure(), "the banner page did not answer within the probe's time limit");
  ExpectSeeThrough(window.Handle());
  ::closesocket(listener);
  ::WSACleanup();
}

TEST_F(WebBannerTest, AStoppedProbeNeverAnswers) {
  const uint16_t port = ClosedPort();
  bool answered = false;
  window.On(kProbeAnswer, [&](WPARAM, LPARAM) { answered = true; });
  {
    // A probe made directly, without a banner, posting its verdict to the test window.
    CWebBannerProbe probe("http://127.0.0.1/index.html", port, window.Handle(), kProbeAnswer);
    // 200 ms is shorter than the nine 128 ms waits (1152 ms) a refused probe goes through, so the
    // probe is still trying when stopped.
    PumpUntil([] { return false; }, 200);
    probe.Stop();
  }
  // 1500 ms exceeds those 1152 ms, so a probe that had kept going would have answered by now.
  PumpUntil([] { return false; }, 1500);
  EXPECT_FALSE(answered);
}

}  // namespace
