// What the patch procedure, the scheduler and the workers need of a front end
// (the desktop window or the terminal). They never draw: they change PatchStatus
// and call these, from any thread.
#pragma once
#include <string>

// The kinds of message: one that is acknowledged (OK), and a question (OK or
// Cancel).
enum class MessageKind { Ok, OkCancel };
// How a message was answered; None when it could not be shown or was closed
// without an answer.
enum class MessageAnswer { None = 0, Ok = 1, Cancel = 2 };

// A message's two lines and its kind.
struct CMessageText {
  std::wstring line1, line2;
  MessageKind kind = MessageKind::Ok;
};

class IntFrontEnd {
 public:
  virtual ~IntFrontEnd() = default;
  // Mark the status line, the upper (file) bar, the lower (overall) bar or the
  // direct-start check button for repaint.
  virtual void RedrawStatus() = 0;
  virtual void RedrawFileBar() = 0;
  virtual void RedrawOverallBar() = 0;
  virtual void RefreshDirectStart() = 0;
  // Shows a two-line message of the given kind and waits until it is answered.
  virtual MessageAnswer ShowMessage(const std::wstring& line1, const std::wstring& line2, MessageKind kind) = 0;
  // Closes an open message as if answered with answer.
  virtual void CloseMessage(MessageAnswer answer) = 0;
  // The close request: the program ends once the front end has seen it.
  virtual void RequestClose() = 0;
  // A notice that refuses the run before it starts (the partner portal's):
  // where the system has a plain message box of its own (Windows), that box,
  // with no owner, no caption and one OK button; elsewhere a message. Waits
  // until it is dismissed.
  virtual void ShowNotice(const std::wstring& text) { ShowMessage(text, L"", MessageKind::Ok); }
};
