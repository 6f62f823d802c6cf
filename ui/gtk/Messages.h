// The message dialogs: a 303x145 skinned dialog with two centred lines of white
// text outlined in black and one (OK) or two (OK, Cancel) image buttons.
// CMessages shows them for any thread; the dialogs themselves live on the
// window thread (the thread that built CMessages).
#pragma once
#include <cairo.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/FrontEnd.h"
#include "app/MessageQueue.h"
#include "ui/common/MessageLayout.h"
#include "ui/gtk/Image.h"
#include "ui/gtk/ImageButton.h"

// Size of a message dialog and how its lines are broken (ui/common/MessageLayout),
// measured in the window's font.
using messagelayout::CMessageLayout;
CMessageLayout LayOutMessage(const std::string& line1, const std::string& line2, int maxWidth);

// One dialog on the window thread. answer gets Ok, Cancel or None (the window
// was closed otherwise); the owner then destroys the object.
class CMessageDialog {
 public:
  CMessageDialog(const std::wstring& line1, const std::wstring& line2, MessageKind kind, GtkWindow* owner,
                 std::function<void(MessageAnswer)> answer);
  ~CMessageDialog();
  CMessageDialog(const CMessageDialog&) = delete;
  CMessageDialog& operator=(const CMessageDialog&) = delete;
  GtkWidget* Window() const { return window; }

 private:
  static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer self);

  std::string line1, line2;  // UTF-8, whole
  CMessageLayout layout;
  std::function<void(MessageAnswer)> answer;
  CSurface background;
  std::unique_ptr<CButtonST> okButton, cancelButton;
  GtkWidget* window = nullptr;
};

class CMessages {
 public:
  // On the window thread.
  CMessages();
  ~CMessages();
  CMessages(const CMessages&) = delete;
  CMessages& operator=(const CMessages&) = delete;

  // The window that owns the dialogs (null: none). Window thread.
  void SetOwner(GtkWindow* window) { owner = window; }
  // Any thread: shows the message and waits for its answer (None: closed or
  // not shown). On the window thread the window goes on working
  // in the meantime; its answered dialog is then off the screen when it
  // returns (for another thread the window thread destroys it soon after).
  MessageAnswer Show(const std::wstring& line1, const std::wstring& line2, MessageKind kind);
  // Any thread: ends the newest open message with answer; nothing when none
  // is open.
  void Close(MessageAnswer answer);
  // Any thread: whether a message is open.
  bool AnyOpen();

 private:
  struct CShown {
    CMessageQueue::Message message;
    std::unique_ptr<CMessageDialog> dialog;
  };

  bool OnWindowThread() const { return std::this_thread::get_id() == windowThread; }
  // Window thread: makes the dialog of message unless it was answered already.
  void Open(const CMessageQueue::Message& message);
  // Window thread: destroys the dialogs of answered messages.
  void Reap();
  // Any thread: Reap on the window thread.
  void PostReap();

  const std::thread::id windowThread;
  GtkWindow* owner = nullptr;
  // Every answer wakes the window thread's loop and has its dialog reaped.
  CMessageQueue queue{[this] {
    g_main_context_wakeup(nullptr);
    PostReap();
  }};
  std::vector<CShown> shown;  // window thread: the messages with a dialog
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);  // window thread
};
