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
// Escape answers Cancel. Close, from any thread, posts the end to the
// dialog's window (the dialog is the message's view in the message queue).
#pragma once
#include <windows.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "app/FrontEnd.h"
#include "app/MessageQueue.h"
#include "platform/ThreadSafety.h"
#include "ui/common/Dialogs.h"
#include "ui/common/MessageLayout.h"
#include "ui/win32/Bitmap.h"
#include "ui/win32/Gdi.h"

namespace win32ui {

// One dialog window of the calling thread. Made hidden; Run shows it and
// waits for its answer.
class CMessageDialog : public CMessageQueue::IntView {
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
  // Any thread: ends the dialog with answer (a posted message).
  void End(MessageAnswer answer) override;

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
  // The first dialog to open disables the owner and its own windows; the
  // last to go enables them again.
  void HoldOwner();
  void ReleaseOwner();

  const HWND owner;
  std::atomic<int> disabling{0};  // open dialogs holding the owner disabled
  // The owner's own windows disabled with it, to be enabled again with it
  // (a lock of its own: never held while a window is enabled or disabled).
  platform::CMutex heldLock;
  std::vector<HWND> held OSTREND_GUARDED_BY(heldLock);
  // Each dialog is its message's view.
  CMessageQueue queue;
};

}  // namespace win32ui
