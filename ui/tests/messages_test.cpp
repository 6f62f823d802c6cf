// The message dialogs on a real X server: real clicks on their image buttons,
// and CloseMessage from other threads.
#include <gdk/gdk.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <gtk/gtk.h>
#include <memory>
#include <string>
#include <thread>

#include "app/FrontEnd.h"
#include "ui/gtk/Messages.h"
#include "ui/tests/XvfbServer.h"

namespace {

// Stands for "no answer yet" where the answers are kept (never an answer).
constexpr MessageAnswer kUnanswered = static_cast<MessageAnswer>(-1);

using testsupport::CXvfb;

class MessageDialogs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb = new CXvfb;
    ASSERT_TRUE(xvfb->Ok());
    setenv("DISPLAY", xvfb->Display().c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  static void TearDownTestSuite() {
    delete xvfb;
    xvfb = nullptr;
  }

  // Runs the window thread's loop a little.
  static void Pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(5000);
  }
  // The origin of the mapped message dialog, pumping until there is one; the
  // test fails when none is within kWaitUs.
  static void WaitForDialog(int* x, int* y) {
    const gint64 limit = g_get_monotonic_time() + kWaitUs;
    while (g_get_monotonic_time() < limit) {
      GList* windows = gtk_window_list_toplevels();
      GtkWidget* found = nullptr;
      for (GList* w = windows; w; w = w->next) {
        GtkWidget* widget = GTK_WIDGET(w->data);
        const char* title = gtk_window_get_title(GTK_WINDOW(widget));
        if (gtk_widget_get_mapped(widget) && title && std::string(title) == "Ostrend") found = widget;
      }
      g_list_free(windows);
      if (found) {
        // Drawn once, so that the buttons have their places.
        gdk_window_get_origin(gtk_widget_get_window(found), x, y);
        Pump();
        return;
      }
      Pump();
    }
    ADD_FAILURE() << "no message dialog was mapped within " << kWaitUs / 1000 << " ms";
  }
  // Pumps until result holds an answer; after kWaitUs the test fails and the
  // message is ended, so that the thread showing it returns.
  void PumpUntilAnswered(const std::atomic<MessageAnswer>& result) {
    const gint64 limit = g_get_monotonic_time() + kWaitUs;
    while (result.load() == kUnanswered && g_get_monotonic_time() < limit) Pump();
    if (result.load() != kUnanswered) return;
    ADD_FAILURE() << "the message was not answered within " << kWaitUs / 1000 << " ms";
    messages.Close(MessageAnswer::None);
  }
  static bool DialogMapped() {
    Pump();
    GList* windows = gtk_window_list_toplevels();
    bool mapped = false;
    for (GList* w = windows; w; w = w->next) mapped |= gtk_widget_get_mapped(GTK_WIDGET(w->data)) != 0;
    g_list_free(windows);
    return mapped;
  }
  void Click(int x, int y) {
    xvfb->Run("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  }

  static constexpr gint64 kWaitUs = 20 * G_USEC_PER_SEC;
  static CXvfb* xvfb;
  CMessages messages;
};
CXvfb* MessageDialogs::xvfb = nullptr;

TEST_F(MessageDialogs, EachButtonAnswersItsShowMessage) {
  const struct {
    MessageKind kind;
    int x, y;
    MessageAnswer expected;
  } cases[] = {
      {MessageKind::Ok, 125 + 26, 112 + 12, MessageAnswer::Ok},
      {MessageKind::OkCancel, 93 + 26, 112 + 12, MessageAnswer::Ok},
      {MessageKind::OkCancel, 156 + 26, 112 + 12, MessageAnswer::Cancel},
  };
  for (const auto& c : cases) {
    std::atomic<MessageAnswer> result{kUnanswered};
    // Shown by another thread, as the procedure shows its messages.
    std::thread procedure([&] { result = messages.Show(L"First line", L"Second line", c.kind); });
    int x = 0, y = 0;
    WaitForDialog(&x, &y);
    // The background is not a button: a click there answers nothing.
    Click(x + 20, y + 20);
    Pump();
    EXPECT_EQ(result.load(), kUnanswered);
    Click(x + c.x, y + c.y);
    PumpUntilAnswered(result);
    procedure.join();
    EXPECT_EQ(result.load(), c.expected) << "at " << c.x;
    EXPECT_FALSE(DialogMapped());
  }
}

TEST_F(MessageDialogs, CloseMessageEndsTheOpenMessageFromAnotherThread) {
  messages.Close(MessageAnswer::Ok);  // nothing open: nothing happens
  EXPECT_FALSE(messages.AnyOpen());

  // A question of the window thread itself, closed by another thread.
  std::thread closer([&] {
    while (!messages.AnyOpen()) g_usleep(5000);
    messages.Close(MessageAnswer::Ok);
  });
  EXPECT_EQ(messages.Show(L"Do you want to cancel ", L"downloading patches and running Ostrend?", MessageKind::OkCancel),
            MessageAnswer::Ok);
  closer.join();
  EXPECT_FALSE(DialogMapped());

  // A message of another thread, closed once it is on the screen.
  std::atomic<MessageAnswer> result{kUnanswered};
  std::thread procedure([&] { result = messages.Show(L"Failure", L"Please try again.", MessageKind::Ok); });
  int x = 0, y = 0;
  WaitForDialog(&x, &y);
  std::thread([&] { messages.Close(MessageAnswer::Cancel); }).join();
  procedure.join();
  EXPECT_EQ(result.load(), MessageAnswer::Cancel);
  EXPECT_FALSE(DialogMapped());
}

// Tab moves the keyboard focus between the buttons of a question, and the
// focused one shows it (the desktop theme's focus mark, drawn once the keyboard
// is in use); Enter answers with the focused button.
TEST_F(MessageDialogs, TabShowsWhichButtonHasTheFocus) {
  std::atomic<MessageAnswer> result{kUnanswered};
  std::thread procedure(
      [&] { result = messages.Show(L"Do you want to cancel ", L"downloading?", MessageKind::OkCancel); });
  int x = 0, y = 0;
  WaitForDialog(&x, &y);
  std::string id = xvfb->Run("xdotool search --name '^Ostrend$' | head -1");
  while (!id.empty() && id.back() == '\n') id.pop_back();
  ASSERT_FALSE(id.empty());
  // The pixels of each button with a margin, as the screen shows them.
  const auto buttons = [&] {
    std::pair<std::string, std::string> both;
    for (std::string* pixels : {&both.first, &both.second}) {
      const int left = pixels == &both.first ? 93 : 156;
      *pixels = xvfb->Run("import -window root -crop 61x33+" + std::to_string(x + left - 4) + "+" +
                          std::to_string(y + 112 - 4) + " -depth 8 rgb:-");
    }
    return both;
  };
  const auto settle = [&] {
    for (int i = 0; i < 40; ++i) Pump();
  };
  settle();
  const auto [okPlain, cancelPlain] = buttons();
  ASSERT_EQ(okPlain.size(), 61u * 33u * 3u);
  const auto key = [&](const char* name) {
    xvfb->Run("xdotool windowfocus --sync " + id + " key " + name);
    settle();
  };
  key("Tab");
  const auto [ok1, cancel1] = buttons();
  std::filesystem::create_directories(OSTREND_SCREENSHOT_DIR);
  xvfb->Run("import -window root " OSTREND_SCREENSHOT_DIR "/message-focus.png");
  EXPECT_TRUE(ok1 == okPlain) << "OK lost the focus: nothing to show";
  EXPECT_FALSE(cancel1 == cancelPlain) << "Cancel has the focus and shows nothing";
  key("Tab");
  const auto [ok2, cancel2] = buttons();
  EXPECT_FALSE(ok2 == okPlain) << "OK has the focus and shows nothing";
  EXPECT_TRUE(cancel2 == cancelPlain) << "Cancel lost the focus: nothing to show";
  key("Tab");
  key("Return");
  PumpUntilAnswered(result);
  procedure.join();
  EXPECT_EQ(result.load(), MessageAnswer::Cancel) << "Enter answers with the focused button";
}

// When a message of the window thread returns, its dialog is gone already,
// without the loop running once more: whatever the caller does next (looking
// for windows titled like the game, ending the program) no longer sees it.
TEST_F(MessageDialogs, TheAnsweredDialogIsGoneWhenShowReturns) {
  std::thread closer([&] {
    while (!messages.AnyOpen()) g_usleep(5000);
    g_usleep(100000);
    messages.Close(MessageAnswer::Ok);
  });
  EXPECT_EQ(messages.Show(L"Ostrend is already running.", L"Close the game and restart.", MessageKind::Ok),
            MessageAnswer::Ok);
  closer.join();
  GList* windows = gtk_window_list_toplevels();
  int dialogs = 0;
  for (GList* w = windows; w; w = w->next) {
    const char* title = gtk_window_get_title(GTK_WINDOW(w->data));
    dialogs += title && std::string(title) == "Ostrend";
  }
  g_list_free(windows);
  EXPECT_EQ(dialogs, 0);
  // Nor does the X server know it any more.
  EXPECT_EQ(xvfb->Run("xdotool search --name '^Ostrend$'"), "");
}

}  // namespace
