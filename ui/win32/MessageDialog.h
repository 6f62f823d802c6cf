// The message dialogs on Windows, skinned as on Linux: the 303x145 background
// picture with two centred lines of white text outlined in black and one (OK)
// or two (OK, Cancel) image buttons; widened and wrapped for long lines
// (ui/common/MessageLayout); dragged by pressing anywhere on the background.
//
// Each dialog runs on the thread that shows it, in a modal loop of its own (as
// the system's message boxes do), so neither the window thread's key filter
// nor a busy window thread gets between the player and the dialog. Its owner
// (the host window) and the windows the owner owns on its thread (the patcher
// window over it) are disabled while any dialog is open. Keys: Tab and the
// arrows move the focus between the buttons (OK has it first; the focus is
// marked once the keyboard is used), Enter and Space press the focused one,
// Escape answers Cancel (2). Close, from any thread, posts the end to the
// dialog's window.
#pragma once
#include <windows.h>

#include <atomic>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "ui/common/Dialogs.h"
#include "ui/common/MessageLayout.h"
#include "ui/win32/Bitmap.h"
#include "ui/win32/Gdi.h"

namespace win32ui {

// One dialog window of the calling thread. Made hidden; Run shows it and
// waits for its answer.
class CMessageDialog {
 public:
  CMessageDialog(const CMessageText& text, HWND owner);
  ~CMessageDialog();
  CMessageDialog(const CMessageDialog&) = delete;
  CMessageDialog& operator=(const CMessageDialog&) = delete;

  HWND Handle() const { return window.Get(); }
  const messagelayout::CMessageLayout& Layout() const { return layout; }
  // Shows the dialog and runs the thread's messages until it is answered:
  // MessageAnswer::Ok, MessageAnswer::Cancel, or what End gave.
  MessageAnswer Run();
  // Any thread: ends the dialog with result (a posted message).
  static void End(HWND dialog, MessageAnswer answer);

 private:
  enum Button { kNone = -1, kOk = 0, kCancel = 1 };
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // Keys for the dialog, before they are dispatched; true when used.
  bool OnKey(const MSG& message);
  void Paint(HDC dc);
  void DrawBackground(HDC dc);
  RECT ButtonRect(int button) const;
  int ButtonAt(POINT point) const;
  void Press(int button);
  void Answer(MessageAnswer answer);

  HWND owner;
  CMessageText text;
  std::vector<std::wstring> rows1, rows2;
  messagelayout::CMessageLayout layout;
  int buttons = 1;
  CDib background;
  CDib images[2][3];  // [button][hover, normal, pressed]
  CFontHandle font;
  CWindowHandle window;
  int focused = kOk;
  int hovered = kNone;
  int held = kNone;       // pressed with the mouse, not yet released
  bool focusShown = false;  // the keyboard was used
  std::optional<MessageAnswer> result;  // set when answered
};

// The dialogs of a window. It must outlive every Show that uses it (the
// front end ends the procedure's thread before it lets it go).
class CMessageDialogs : public IntMessageDialogs {
 public:
  // owner: the window the dialogs belong to (null: none).
  explicit CMessageDialogs(HWND owner) : owner(owner) {}

  MessageAnswer Show(const CMessageText& message) override;
  void Close(MessageAnswer answer) override;
  bool AnyOpen() override;

  // The newest open dialog's window, or null once it is gone (for tests).
  HWND NewestWindow();

 private:
  struct COpen {
    HWND dialog = nullptr;  // once made
    std::optional<MessageAnswer> forced;  // the answer Close gave
  };

  const HWND owner;
  std::atomic<int> disabling{0};  // open dialogs holding the owner disabled
  // The owner's own windows disabled with it, to be enabled again with it
  // (a lock of its own: never held while a window is enabled or disabled).
  std::mutex heldLock;
  std::vector<HWND> held;
  std::mutex lock;  // the message lock: guards opened and each COpen
  std::vector<std::shared_ptr<COpen>> opened;  // newest last
};

}  // namespace win32ui
