// The message queue every front end keeps its messages in: which message a
// close from another thread ends, which answer stands, and the wait for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "app/FrontEnd.h"
#include "app/MessageQueue.h"

namespace {

// A view that ends in an order of its own: it records the closes handed to it.
class CRecordingView : public CMessageQueue::IntView {
 public:
  void End(MessageAnswer answer) override { ends.push_back(answer); }
  std::vector<MessageAnswer> ends;
};

const CMessageText kQuestion{L"Do you want to cancel", L"", MessageKind::OkCancel};
const CMessageText kNotice{L"Unable to download", L"", MessageKind::Ok};

TEST(MessageQueue, ACloseEndsTheNewestOpenMessageAndTheFirstAnswerStands) {
  int wakes = 0;
  CMessageQueue queue([&] { ++wakes; });
  queue.Close(MessageAnswer::Ok);  // nothing open: nothing happens
  EXPECT_EQ(wakes, 0);

  const CMessageQueue::Message notice = queue.Add(kNotice);
  const CMessageQueue::Message question = queue.Add(kQuestion);
  EXPECT_TRUE(queue.AnyOpen());
  // The player answers the question; a close that comes after it is for the
  // message below.
  EXPECT_TRUE(queue.Answer(question, MessageAnswer::Cancel));
  queue.Close(MessageAnswer::Ok);
  EXPECT_FALSE(queue.Answer(notice, MessageAnswer::Cancel)) << "the close's answer stands";
  EXPECT_FALSE(queue.AnyOpen());
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(queue.Take(question), MessageAnswer::Cancel);
  EXPECT_EQ(queue.Take(notice), MessageAnswer::Ok);
  EXPECT_EQ(queue.Take(notice), MessageAnswer::None) << "taken already";
}

TEST(MessageQueue, AMessageWithAViewIsClosedThroughItAndItsAnswerStands) {
  CMessageQueue queue;
  CRecordingView view;
  const CMessageQueue::Message question = queue.Add(kQuestion);
  EXPECT_TRUE(queue.MarkShown(question, &view));
  EXPECT_EQ(queue.NewestShown(), question);
  queue.Close(MessageAnswer::Ok);
  ASSERT_EQ(view.ends, std::vector<MessageAnswer>{MessageAnswer::Ok});
  EXPECT_FALSE(queue.Answered(question)) << "the view decides";
  EXPECT_FALSE(queue.AnyOpen()) << "a close is on its way";
  queue.Close(MessageAnswer::Cancel);  // none other open
  EXPECT_EQ(view.ends.size(), 1u);
  // The player's click reached the view before the close did.
  EXPECT_TRUE(queue.Answer(question, MessageAnswer::Cancel));
  EXPECT_EQ(queue.Take(question), MessageAnswer::Cancel);
}

TEST(MessageQueue, AMessageClosedBeforeItIsShownIsNotShown) {
  CMessageQueue queue;
  CRecordingView view;
  const CMessageQueue::Message early = queue.Add(kNotice);
  const CMessageQueue::Message later = queue.Add(kNotice);
  EXPECT_EQ(queue.Unshown(), (std::vector<CMessageQueue::Message>{early, later}));
  queue.Close(MessageAnswer::Ok);
  EXPECT_FALSE(queue.MarkShown(later, &view));
  EXPECT_EQ(queue.Unshown(), std::vector<CMessageQueue::Message>{early});
  EXPECT_EQ(queue.NewestShown(), nullptr);
  EXPECT_EQ(queue.Take(later), MessageAnswer::Ok);
}

TEST(MessageQueue, TakeWaitsForTheAnswerFromAnotherThread) {
  CMessageQueue queue;
  const CMessageQueue::Message question = queue.Add(kQuestion);
  std::atomic<bool> taken{false};
  MessageAnswer answer = MessageAnswer::None;
  std::thread asker([&] {
    answer = queue.Take(question);
    taken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(taken.load());
  std::thread([&] { queue.Close(MessageAnswer::Cancel); }).join();
  asker.join();
  EXPECT_EQ(answer, MessageAnswer::Cancel);
}

}  // namespace
