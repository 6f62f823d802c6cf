// The messages a front end has open and their answers, for the terminal and
// both windows' dialogs alike. Messages come from any thread and may stack
// (the window's cancel question over the procedure's message). The queue
// decides what all front ends share: which message a close from another
// thread ends (the newest still open), which answer stands (the first), and
// who waits for it; a front end only shows the messages and takes answers.
#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/FrontEnd.h"
#include "platform/ThreadSafety.h"

class CMessageQueue {
 public:
  // A message in the queue: its text, and who it is.
  using Message = std::shared_ptr<const CMessageText>;

  // How a front end shows a message that ends in an order of its own (a
  // dialog's loop on its own thread): a close is handed to it instead of
  // answering the message, and the answer it then gives stands, whether the
  // close's or the player's that came first there.
  class IntView {
   public:
    // Called with the queue's lock held, from any thread: starts the end
    // and returns at once.
    virtual void End(MessageAnswer answer) = 0;

   protected:
    ~IntView() = default;
  };

  // onAnswered, when given, runs after every answer (outside the lock, on the
  // answering thread): to wake a loop that looks for answers.
  explicit CMessageQueue(std::function<void()> onAnswered = {});
  CMessageQueue(const CMessageQueue&) = delete;
  CMessageQueue& operator=(const CMessageQueue&) = delete;

  // Puts a message on top of the queue.
  Message Add(const CMessageText& text);
  // Gives message its answer unless it has one already; true when this call
  // did. The message's view is then no longer asked to end.
  bool Answer(const Message& message, MessageAnswer answer);
  // Ends the newest open message as if answered with answer: through its
  // view when it has one, else at once. Nothing when none is open.
  void Close(MessageAnswer answer);
  // Whether message has its answer (or has left the queue).
  bool Answered(const Message& message);
  // Whether any message is open: without an answer, and no close on its way.
  bool AnyOpen();

  // The front end has put message before the player; view, when given, takes
  // the closes from now on (until the message is answered). False, and
  // nothing changed, when it was answered or a close is on its way.
  bool MarkShown(const Message& message, IntView* view = nullptr);
  // The open messages not yet shown, oldest first.
  std::vector<Message> Unshown();
  // The newest open message that was shown (null: none).
  Message NewestShown();
  // Runs use with the newest message's view (null: none), under the lock.
  void WithNewestView(const std::function<void(IntView*)>& use);

  // Waits until message has its answer, takes it out of the queue and
  // returns the answer.
  MessageAnswer Take(const Message& message);

 private:
  struct CEntry {
    Message message;
    std::optional<MessageAnswer> answer;
    bool shown = false;
    bool closing = false;  // a close was handed to view
    IntView* view = nullptr;
    bool Open() const { return !answer && !closing; }
  };

  CEntry* Find(const Message& message) OSTREND_REQUIRES(lock);
  // Wakes who waits for an answer. Without the lock.
  void Notify();

  const std::function<void()> onAnswered;
  platform::CMutex lock;
  std::condition_variable answered;
  std::vector<CEntry> entries OSTREND_GUARDED_BY(lock);  // newest last
};
