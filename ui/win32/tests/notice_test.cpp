// The notice that refuses a run started in a partner portal's folder: on
// Windows the system's own plain message box, with no owner, no caption, the
// notice's text and one OK button, shown by the window's front end.
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "app/PatchStatus.h"
#include "app/Patcher.h"
#include "ui/win32/FrontEnd.h"
#include "ui/win32/tests/TestWindow.h"

namespace {

using testsupport::PumpUntil;

// The dialog box window that the given thread shows, if any.
HWND DialogOfThread(DWORD thread) {
  HWND found = nullptr;
  ::EnumThreadWindows(
      thread,
      [](HWND window, LPARAM place) -> BOOL {
        wchar_t name[16] = L"";
        ::GetClassNameW(window, name, 16);
        if (std::wstring(name) != L"#32770" || !::IsWindowVisible(window)) return TRUE;
        *reinterpret_cast<HWND*>(place) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

std::wstring TextOf(HWND window) {
  wchar_t text[256] = L"";
  ::GetWindowTextW(window, text, 256);
  return text;
}

TEST(PartnerPortalNotice, IsThePlainSystemMessageBox) {
  PatchStatus status;
  CPatcher patcher("C:\\nonexistent", "ostrend-patcher");
  win32ui::CFrontEnd frontEnd(status, patcher);
  ASSERT_TRUE(frontEnd.Ok());
  const std::wstring notice = L"Please launch Ostrend using Pelan client.";
  std::atomic<DWORD> shower{0};
  std::atomic<bool> dismissed{false};
  std::thread procedure([&] {
    shower = ::GetCurrentThreadId();
    frontEnd.ShowNotice(notice);
    dismissed = true;
  });
  HWND box = nullptr;
  EXPECT_TRUE(PumpUntil([&] { return shower.load() && (box = DialogOfThread(shower.load())) != nullptr; }, 10000))
      << "no system message box";
  if (box) {
    EXPECT_EQ(TextOf(box), L"") << "a caption";
    EXPECT_EQ(::GetWindow(box, GW_OWNER), nullptr) << "an owner";
    // The message box's text is its static control of id 0xFFFF.
    EXPECT_EQ(TextOf(::GetDlgItem(box, 0xFFFF)), notice);
    EXPECT_NE(::GetDlgItem(box, IDOK), nullptr);
    EXPECT_EQ(::GetDlgItem(box, IDCANCEL), nullptr) << "a Cancel button";
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  } else {
    frontEnd.CloseMessage(MessageAnswer::Ok);  // the skinned dialog, if that is what came
  }
  EXPECT_TRUE(PumpUntil([&] { return dismissed.load(); }, 10000));
  procedure.join();
}

}  // namespace
