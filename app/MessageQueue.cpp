/*
 * Keeps the messages in one vector under one lock, newest last, each entry known by the shared
 * pointer that Add returned, so pointer identity, not text, tells messages apart. Front ends
 * present messages through Unshown, MarkShown and NewestShown. Any thread may call Answer or
 * Close, and the waiting thread calls Take, which blocks on the condition variable until the entry
 * has an answer and then removes it. A Close handed to a view only flags the entry closing, so
 * that entry gets its answer only through a later Answer.
 */
#include "app/MessageQueue.h"

#include <algorithm>
#include <utility>

CMessageQueue::CMessageQueue(std::function<void()> onAnswered) : onAnswered(std::move(onAnswered)) {}

CMessageQueue::Message CMessageQueue::Add(const CMessageText& text) {
  // The copy is made before the lock is taken, so the locked section only appends.
  auto message = std::make_shared<const CMessageText>(text);
  platform::CMutexLock hold(lock);
  CEntry entry;
  entry.message = message;
  entries.push_back(std::move(entry));
  return message;
}

CMessageQueue::CEntry* CMessageQueue::Find(const Message& message) {
  // Compares pointers, so two messages with equal text stay distinct entries.
  auto found = std::find_if(entries.begin(), entries.end(), [&](const CEntry& e) { return e.message == message; });
  return found == entries.end() ? nullptr : &*found;
}

void CMessageQueue::Notify() {
  answered.notify_all();
  if (onAnswered) onAnswered();
}

bool CMessageQueue::Answer(const Message& message, MessageAnswer answer) {
  {
    platform::CMutexLock hold(lock);
    CEntry* entry = Find(message);
    // The first answer stands: a second Answer, or one for a message already taken, returns false
    // and notifies nobody.
    if (!entry || entry->answer) return false;
    entry->answer = answer;
    // WithNewestView then passes null for this entry.
    entry->view = nullptr;
  }
  Notify();
  return true;
}

void CMessageQueue::Close(MessageAnswer answer) {
  {
    platform::CMutexLock hold(lock);
    // Searches from the back and skips closing entries: with A open and B closing, a second Close
    // ends A.
    auto newest = std::find_if(entries.rbegin(), entries.rend(), [](const CEntry& e) { return e.Open(); });
    if (newest == entries.rend()) return;
    if (newest->view) {
      newest->closing = true;
      // No answer is set here, so nobody is notified; the entry stays closing until its answer
      // arrives through Answer.
      newest->view->End(answer);
      return;
    }
    newest->answer = answer;
  }
  Notify();
}

bool CMessageQueue::Answered(const Message& message) {
  platform::CMutexLock hold(lock);
  const CEntry* entry = Find(message);
  // A message no longer in the queue counts as answered.
  return !entry || entry->answer;
}

bool CMessageQueue::AnyOpen() {
  platform::CMutexLock hold(lock);
  return std::any_of(entries.begin(), entries.end(), [](const CEntry& e) { return e.Open(); });
}

bool CMessageQueue::MarkShown(const Message& message, IntView* view) {
  platform::CMutexLock hold(lock);
  CEntry* entry = Find(message);
  // Refuses messages already answered or being closed.
  if (!entry || !entry->Open()) return false;
  entry->shown = true;
  entry->view = view;
  return true;
}

std::vector<CMessageQueue::Message> CMessageQueue::Unshown() {
  std::vector<Message> fresh;
  platform::CMutexLock hold(lock);
  for (const CEntry& entry : entries) {
    if (entry.Open() && !entry.shown) fresh.push_back(entry.message);
  }
  return fresh;
}

CMessageQueue::Message CMessageQueue::NewestShown() {
  platform::CMutexLock hold(lock);
  auto newest = std::find_if(entries.rbegin(), entries.rend(), [](const CEntry& e) { return e.Open() && e.shown; });
  return newest == entries.rend() ? nullptr : newest->message;
}

void CMessageQueue::WithNewestView(const std::function<void(IntView*)>& use) {
  platform::CMutexLock hold(lock);
  // The last entry whatever its state; its view is null once it has been answered.
  use(entries.empty() ? nullptr : entries.back().view);
}

MessageAnswer CMessageQueue::Take(const Message& message) {
  platform::CMutexLock hold(lock);
  CEntry* entry = Find(message);
  // Find runs again after every wait, because Add and erase from other threads can move entries
  // and leave the old pointer dangling. If another Take removed the entry, the loop ends with
  // None.
  while (entry && !entry->answer) {
    hold.Wait(answered);
    entry = Find(message);
  }
  if (!entry) return MessageAnswer::None;
  const MessageAnswer answer = *entry->answer;
  // The entry's index comes from its distance to the start of the vector's storage.
  entries.erase(entries.begin() + (entry - entries.data()));
  return answer;
}
