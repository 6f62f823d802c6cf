// The message dialogs as the window sees them, whatever toolkit shows them: a
// two-line message of a kind (MessageOk, MessageOkCancel, app/FrontEnd.h) and
// the answer. Each toolkit's dialogs implement IntMessageDialogs; the window
// asks its questions (the cancel question) and shows the procedure's messages
// through it.
#pragma once
#include <string>

struct CMessageText {
  std::wstring line1, line2;
  int kind = 0;
};

// The answers: OK, Cancel, or none (the dialog could not be shown, or was
// closed otherwise).
inline constexpr int kAnswerNone = 0;
inline constexpr int kAnswerOk = 1;
inline constexpr int kAnswerCancel = 2;

class IntMessageDialogs {
 public:
  virtual ~IntMessageDialogs() = default;
  // Any thread: shows message and waits for its answer. On the window thread
  // the window goes on working (painting, posted redraws) meanwhile.
  virtual int Show(const CMessageText& message) = 0;
  // Any thread: ends the newest open message as if answered with result;
  // nothing when none is open.
  virtual void Close(int result) = 0;
  // Any thread: whether a message is open.
  virtual bool AnyOpen() = 0;
};
