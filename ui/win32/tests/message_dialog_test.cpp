// The skinned message dialogs on Windows, under Wine on an X server of their
// own, read back from the screen: a long line widens the dialog and wraps
// while every letter stays inside; the buttons sit where they belong and
// answer to clicks and keys; a message shown by one thread is closed by
// another; the background drags the dialog. The dialogs run on a thread of
// their own, as the procedure's messages do, while this thread keeps its
// owner window working.
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/FrontEnd.h"
#include "ui/tests/ScreenChecks.h"
#include "ui/win32/MessageDialog.h"
#include "ui/win32/tests/Screen.h"
#include "ui/win32/tests/TestWindow.h"

namespace {

using testsupport::CScreen;
using testsupport::CTestWindow;
using testsupport::PumpUntil;
using win32ui::CMessageDialogs;

const std::wstring kQuestion1 = L"Do you want to cancel ";
const std::wstring kQuestion2 = L"downloading patches and running Ostrend?";

// A pixel of an image compiled into the program, as stored.
uint32_t ResourceRgb(int id, int x, int y) { return windowchecks::ResourceRgb(id, x, y).Packed(); }

class MessageDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(owner.Handle(), nullptr) << "no window: is there a display?";
    testsupport::MoveMouse(0, 0);  // away from where the dialogs open
  }
  void TearDown() override {
    dialogs.Close(MessageAnswer::None);
    Join();
  }

  // Shows a message on a thread of its own (as the procedure does) and waits
  // until its dialog is on the screen; its place.
  RECT ShowFromAnotherThread(const std::wstring& line1, const std::wstring& line2, MessageKind kind) {
    answered = false;
    asker = std::thread([=, this] {
      answer = dialogs.Show(CMessageText{line1, line2, kind});
      answered = true;
    });
    HWND dialog = nullptr;
    EXPECT_TRUE(PumpUntil([&] { return (dialog = dialogs.NewestWindow()) && ::IsWindowVisible(dialog); }));
    PumpUntil([] { return false; }, 400);  // drawn
    RECT place{};
    if (dialog) ::GetWindowRect(dialog, &place);
    return place;
  }
  // Waits for the answer.
  MessageAnswer Answer() {
    EXPECT_TRUE(PumpUntil([&] { return answered.load(); }, 10000));
    Join();
    return answer.load();
  }
  void Join() {
    if (!asker.joinable()) return;
    // A dialog that does not end is closed as the system would, so that a
    // failing test does not hang.
    if (!PumpUntil([&] { return answered.load(); }, 10000)) {
      if (HWND dialog = dialogs.NewestWindow()) ::PostMessageW(dialog, WM_CLOSE, 0, 0);
      PumpUntil([&] { return answered.load(); }, 10000);
    }
    asker.join();
  }
  // A click at x, y; the mouse then leaves, so that the next dialog does not
  // open under it.
  static void Click(int x, int y) {
    testsupport::MoveMouse(x, y);
    PumpUntil([] { return false; }, 100);
    testsupport::MouseButton(true);
    PumpUntil([] { return false; }, 100);
    testsupport::MouseButton(false);
    PumpUntil([] { return false; }, 100);
    testsupport::MoveMouse(0, 0);
  }

  CTestWindow owner{400, 300};
  CMessageDialogs dialogs{owner.Handle()};
  std::thread asker;
  std::atomic<MessageAnswer> answer{MessageAnswer::None};
  std::atomic<bool> answered{false};
};

TEST_F(MessageDialogs, ALongLineWidensAndWrapsAndStaysInside) {
  struct Case {
    const char* shotName;
    std::wstring line1, line2;
    bool wider;
    int minimumRows;  // rows of text in all
  };
  const Case cases[] = {
      {"message", L"Ostrend is already running.", L"GameGuard is already running. Close the game and restart.", true,
       2},
      {"message-fits", L"Unable to open the patcher window", L"Please re-run this program.", false, 2},
      {"message-wide",
       L"data\\texture\\a_very_long_folder_name_for_characters\\and_another_one_for_their_equipment\\"
       L"character_pack_with_a_long_name_02.vek Unable to download patch file",
       L"Please try again.", true, 2},
      // Wider than the screen: wrapped onto more rows.
      {"message-wrapped",
       L"data\\texture\\a_very_long_folder_name_for_characters\\and_another_one_for_their_equipment\\"
       L"and_a_third_one_for_the_seasonal_event_of_the_eastern_frontier\\and_a_fourth_for_good_measure\\"
       L"character_pack_with_a_long_name_02.vek Unable to download patch file",
       L"Please try again.", true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shotName);
    const RECT dialog = ShowFromAnotherThread(c.line1, c.line2, MessageKind::Ok);
    const int width = dialog.right - dialog.left, height = dialog.bottom - dialog.top;
    const CScreen shot(c.shotName);
    ASSERT_TRUE(shot.Ok());
    if (c.wider) {
      EXPECT_GT(width, 303);
    } else {
      EXPECT_EQ(width, 303);
      EXPECT_EQ(height, 145);
    }
    const windowchecks::CTextExtent text = windowchecks::WhiteText(shot, dialog.left, dialog.top, width, height);
    // Both lines have letters, none closer than 14 pixels to a side (where the
    // background's text field begins).
    EXPECT_GE(text.rows, c.minimumRows);
    EXPECT_GE(text.leftmost, 14);
    EXPECT_LE(text.rightmost, width - 15);
    // The whole dialog, its button included, is on the screen, the button at
    // the bottom middle.
    EXPECT_GE(dialog.left, 0);
    EXPECT_LE(dialog.right, shot.Width());
    EXPECT_LE(dialog.bottom, shot.Height());
    const int okLeft = dialog.left + (width - 303) / 2 + 125, okTop = dialog.bottom - 145 + 112;
    EXPECT_EQ(shot.At(okLeft + 26, okTop + 2).Packed(), ResourceRgb(238, 26, 2));
    dialogs.Close(MessageAnswer::Ok);
    EXPECT_EQ(Answer(), MessageAnswer::Ok);
  }
}

TEST_F(MessageDialogs, TheAnswerButtonsAnswer) {
  struct Case {
    const char* name;
    MessageKind kind;
    int button;  // clicked: 0 OK, 1 Cancel; -1: keys instead
    std::vector<WORD> keys;
    MessageAnswer answer;
  };
  const Case cases[] = {
      {"OK alone", MessageKind::Ok, 0, {}, MessageAnswer::Ok},
      {"OK of the question", MessageKind::OkCancel, 0, {}, MessageAnswer::Ok},
      {"Cancel of the question", MessageKind::OkCancel, 1, {}, MessageAnswer::Cancel},
      {"Enter presses OK, which has the focus", MessageKind::OkCancel, -1, {VK_RETURN}, MessageAnswer::Ok},
      {"Tab moves to Cancel, Enter presses it", MessageKind::OkCancel, -1, {VK_TAB, VK_RETURN}, MessageAnswer::Cancel},
      {"Space presses the focused button", MessageKind::OkCancel, -1, {VK_TAB, VK_TAB, VK_SPACE}, MessageAnswer::Ok},
      {"Escape is Cancel", MessageKind::OkCancel, -1, {VK_ESCAPE}, MessageAnswer::Cancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RECT dialog = ShowFromAnotherThread(kQuestion1, kQuestion2, c.kind);
    ASSERT_EQ(dialog.right - dialog.left, 303);
    ASSERT_EQ(dialog.bottom - dialog.top, 145);
    if (c.button >= 0) {
      // Both buttons where they belong, their normal images on the screen
      // once the mouse is away from them (the system tells a window that the
      // mouse has left it a little later).
      testsupport::MoveMouse(dialog.left - 20, dialog.top - 20);
      const int okLeft = c.kind == MessageKind::Ok ? 125 : 93;
      PumpUntil([&] { return CScreen().At(dialog.left + okLeft + 26, dialog.top + 114).Packed() == ResourceRgb(238, 26, 2); },
                3000);
      const CScreen shot(c.kind == MessageKind::Ok ? "message-ok" : "cancel-question");
      EXPECT_EQ(shot.At(dialog.left + okLeft + 26, dialog.top + 112 + 2).Packed(), ResourceRgb(238, 26, 2));
      if (c.kind == MessageKind::OkCancel) {
        EXPECT_EQ(shot.At(dialog.left + 156 + 26, dialog.top + 112 + 2).Packed(), ResourceRgb(237, 26, 2));
      }
      const int left = c.button == 0 ? okLeft : 156;
      Click(dialog.left + left + 26, dialog.top + 112 + 12);
    } else {
      for (WORD key : c.keys) {
        testsupport::PressKey(key);
        PumpUntil([] { return false; }, 100);
      }
    }
    EXPECT_EQ(Answer(), c.answer);
    EXPECT_FALSE(dialogs.AnyOpen());
  }
}

TEST_F(MessageDialogs, AnotherThreadClosesTheMessage) {
  // Nothing open: nothing happens.
  dialogs.Close(MessageAnswer::Ok);
  EXPECT_FALSE(dialogs.AnyOpen());
  // The procedure's message, then the window's question after closing it, as
  // the cancel question does; the question answered by a third thread.
  ShowFromAnotherThread(L"Unable to open the patcher window", L"Please re-run this program.", MessageKind::Ok);
  EXPECT_TRUE(dialogs.AnyOpen());
  HWND first = dialogs.NewestWindow();
  dialogs.Close(MessageAnswer::Ok);
  EXPECT_EQ(Answer(), MessageAnswer::Ok);
  EXPECT_FALSE(::IsWindow(first)) << "the dialog is gone";
  EXPECT_TRUE(::IsWindowEnabled(owner.Handle())) << "its owner works again";

  ShowFromAnotherThread(kQuestion1, kQuestion2, MessageKind::OkCancel);
  EXPECT_FALSE(::IsWindowEnabled(owner.Handle())) << "the owner waits while a dialog is open";
  std::thread closer([this] { dialogs.Close(MessageAnswer::Ok); });
  closer.join();
  EXPECT_EQ(Answer(), MessageAnswer::Ok);
  EXPECT_FALSE(dialogs.AnyOpen());
  EXPECT_TRUE(::IsWindowEnabled(owner.Handle()));
}

// The patcher window lies over its owner as a window of its own: its buttons
// (close, cancel) must wait too, or a second click on close while the cancel
// question is open would end that question as if OK had been pressed.
TEST_F(MessageDialogs, TheOwnersOwnWindowsWaitWithIt) {
  auto ownedWindow = [&](bool enabled) {
    HWND made = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE | (enabled ? 0 : WS_DISABLED), 60, 60,
                                  50, 50, owner.Handle(), nullptr, ::GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(made, nullptr);
    return made;
  };
  HWND over = ownedWindow(true);
  HWND alreadyDisabled = ownedWindow(false);
  ShowFromAnotherThread(kQuestion1, kQuestion2, MessageKind::OkCancel);
  EXPECT_FALSE(::IsWindowEnabled(owner.Handle()));
  EXPECT_FALSE(::IsWindowEnabled(over)) << "the window over the owner waits while a dialog is open";
  EXPECT_TRUE(::IsWindowEnabled(dialogs.NewestWindow())) << "the dialog itself answers";
  // A second message over the first (the window's question over the
  // procedure's message) keeps them waiting until both are answered.
  HWND first = dialogs.NewestWindow();
  std::atomic<bool> secondAnswered{false};
  std::thread other([&] {
    dialogs.Show(CMessageText{L"Second", L"", MessageKind::Ok});
    secondAnswered = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return dialogs.NewestWindow() != first && dialogs.NewestWindow(); }));
  dialogs.Close(MessageAnswer::Ok);
  EXPECT_TRUE(PumpUntil([&] { return secondAnswered.load(); }, 10000));
  other.join();
  EXPECT_FALSE(::IsWindowEnabled(over)) << "the first dialog is still open";
  dialogs.Close(MessageAnswer::Cancel);
  EXPECT_EQ(Answer(), MessageAnswer::Cancel);
  EXPECT_TRUE(::IsWindowEnabled(owner.Handle()));
  EXPECT_TRUE(::IsWindowEnabled(over)) << "it works again once the dialog is answered";
  EXPECT_FALSE(::IsWindowEnabled(alreadyDisabled)) << "a window disabled before stays so";
  ::DestroyWindow(over);
  ::DestroyWindow(alreadyDisabled);
}

// The player's answer that reached the dialog first is its answer: a close
// from another thread that comes after it (the procedure dismissing "any open
// message" before its own) must not turn the player's Cancel into OK.
TEST_F(MessageDialogs, AnAnswerGivenBeforeACloseFromAnotherThreadStands) {
  ShowFromAnotherThread(kQuestion1, kQuestion2, MessageKind::OkCancel);
  HWND dialog = dialogs.NewestWindow();
  ASSERT_NE(dialog, nullptr);
  // A click on Cancel, queued before the close.
  const LPARAM onCancel = MAKELPARAM(156 + 26, 112 + 12);
  ::PostMessageW(dialog, WM_LBUTTONDOWN, MK_LBUTTON, onCancel);
  ::PostMessageW(dialog, WM_LBUTTONUP, 0, onCancel);
  dialogs.Close(MessageAnswer::Ok);
  EXPECT_EQ(Answer(), MessageAnswer::Cancel);
  EXPECT_FALSE(dialogs.AnyOpen());
}

// Escape asks the cancel question; held a moment longer, the key repeats
// into the question that has just opened. A key that was already down when
// the dialog opened answers nothing; a fresh press does.
TEST_F(MessageDialogs, AKeyHeldFromBeforeTheDialogAnswersNothing) {
  struct Case {
    WORD held;   // repeats: it was down before the dialog opened
    WORD fresh;  // pressed afterwards, with the other answer
    MessageAnswer answer;
  };
  const Case cases[] = {{VK_ESCAPE, VK_RETURN, MessageAnswer::Ok},
                        {VK_RETURN, VK_ESCAPE, MessageAnswer::Cancel},
                        {VK_SPACE, VK_ESCAPE, MessageAnswer::Cancel}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    ShowFromAnotherThread(kQuestion1, kQuestion2, MessageKind::OkCancel);
    HWND dialog = dialogs.NewestWindow();
    ASSERT_NE(dialog, nullptr);
    ::PostMessageW(dialog, WM_KEYDOWN, c.held, 1 | (1 << 30));
    ::PostMessageW(dialog, WM_KEYDOWN, c.fresh, 1);
    EXPECT_EQ(Answer(), c.answer);
  }
}

TEST(MessageDialogOwner, AMessageGoesWithItsOwner) {
  auto owner = std::make_unique<CTestWindow>(400, 300);
  ASSERT_NE(owner->Handle(), nullptr);
  CMessageDialogs dialogs(owner->Handle());
  std::atomic<MessageAnswer> answer{MessageAnswer::None};
  std::atomic<bool> answered{false};
  std::thread asker([&] {
    answer = dialogs.Show(CMessageText{L"Unable to open the patcher window", L"", MessageKind::Ok});
    answered = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return dialogs.NewestWindow() && ::IsWindowVisible(dialogs.NewestWindow()); }));
  owner.reset();  // as the host window goes when the program ends
  EXPECT_TRUE(PumpUntil([&] { return answered.load(); }, 10000));
  if (!answered.load()) dialogs.Close(MessageAnswer::None);
  asker.join();
  EXPECT_EQ(answer.load(), MessageAnswer::None);
}

TEST_F(MessageDialogs, DraggingTheBackgroundMovesTheDialog) {
  const RECT before = ShowFromAnotherThread(kQuestion1, kQuestion2, MessageKind::OkCancel);
  HWND dialog = dialogs.NewestWindow();
  testsupport::MoveMouse(before.left + 40, before.top + 20);
  PumpUntil([] { return false; }, 100);
  testsupport::MouseButton(true);
  PumpUntil([] { return false; }, 100);
  for (int step = 1; step <= 10; ++step) {
    testsupport::MoveMouse(before.left + 40 + step * 6, before.top + 20 + step * 4);
    PumpUntil([] { return false; }, 30);
  }
  testsupport::MouseButton(false);
  RECT after{};
  EXPECT_TRUE(PumpUntil([&] {
    ::GetWindowRect(dialog, &after);
    return after.left == before.left + 60 && after.top == before.top + 40;
  }, 3000)) << "now at " << after.left << ", " << after.top << " from " << before.left << ", " << before.top;
  dialogs.Close(MessageAnswer::Cancel);
  EXPECT_EQ(Answer(), MessageAnswer::Cancel);
}

}  // namespace
