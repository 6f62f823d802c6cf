// The message dialogs as the window sees them, whatever toolkit shows them: a
// two-line message of a kind (CMessageText, app/FrontEnd.h) and its answer
// (MessageAnswer). Each toolkit's dialogs implement IntMessageDialogs; the window
// asks its questions (the cancel question) and shows the procedure's messages
// through it.
#pragma once
#include <string>

#include "app/FrontEnd.h"

class IntMessageDialogs {
 public:
  virtual ~IntMessageDialogs() = default;
  // Any thread: shows message and waits for its answer. On the window thread
  // the window goes on working (painting, posted redraws) meanwhile.
  virtual MessageAnswer Show(const CMessageText& message) = 0;
  // Any thread: ends the newest open message as if answered with result;
  // nothing when none is open.
  virtual void Close(MessageAnswer answer) = 0;
  // Any thread: whether a message is open.
  virtual bool AnyOpen() = 0;
};
