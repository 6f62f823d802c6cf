/*
 * Shows two-line message dialogs from any thread and blocks the caller until each is answered.
 * Show queues a CMessage under the lock. On the window thread it opens the dialog itself and runs
 * the main loop until a result arrives; on other threads it posts Open to the window thread and
 * waits on the condition variable. Buttons, keys and the window's close all reach Answer, which
 * records only the first result, wakes both kinds of waiter and posts a Reap that destroys
 * answered dialogs on the window thread. The weak alive token makes posted work skip itself once
 * CMessages is gone.
 */
#include "ui/Messages.h"

#include <algorithm>

#include "app/FrontEnd.h"
#include "platform/System.h"
#include "ui/Skin.h"
#include "ui/Text.h"

namespace {

constexpr int kWidth = 303, kHeight = 145;
// The background and button images, as the numbers LoadBitmap and CButtonST take.
constexpr int kBackground = 236, kCancelImage = 237, kOkImage = 238;

std::string Line(const std::wstring& text) {
  // The cut counts wide characters before the conversion to UTF-8, so a line of non-ASCII text may
  // take more than kMessageLineChars bytes.
  return platform::WideToUtf8(text.size() > kMessageLineChars ? text.substr(0, kMessageLineChars) : text);
}

// Runs work once on the window thread's loop, unless owner has gone by then.
void Post(std::weak_ptr<bool> owner, std::function<void()> work) {
  // Heap-owned and freed by the destroy notify once the idle source is removed, which returning
  // G_SOURCE_REMOVE does after the single run.
  struct CPosted {
    std::weak_ptr<bool> owner;
    std::function<void()> work;
  };
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        auto* posted = static_cast<CPosted*>(data);
        // An expired owner means CMessages has reset alive, so work that captured its this is
        // dropped instead of run.
        if (!posted->owner.expired()) posted->work();
        return G_SOURCE_REMOVE;
      },
      new CPosted{std::move(owner), std::move(work)}, [](gpointer data) { delete static_cast<CPosted*>(data); });
}

}  // namespace

CMessageDialog::CMessageDialog(const std::wstring& first, const std::wstring& second, int kind, GtkWindow* owner,
                               std::function<void(int)> answerWith)
    : line1(Line(first)), line2(Line(second)), answer(std::move(answerWith)), background(LoadBitmap(kBackground, false)) {
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* dialog = GTK_WINDOW(window);
  gtk_window_set_title(dialog, "Ostrend");
  gtk_window_set_decorated(dialog, FALSE);
  gtk_window_set_resizable(dialog, FALSE);
  gtk_window_set_type_hint(dialog, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_keep_above(dialog, TRUE);
  gtk_window_set_modal(dialog, TRUE);
  if (owner) gtk_window_set_transient_for(dialog, owner);
  gtk_window_set_position(dialog, owner ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  gtk_widget_set_size_request(window, kWidth, kHeight);
  gtk_widget_set_app_paintable(window, TRUE);
  gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK);

  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), fixed);
  // reply(n) makes a button callback that answers n. Answers are 1 for OK, 2 for Cancel or Escape,
  // and 0 for the window's close.
  auto reply = [this](int result) { return [this, result] { answer(result); }; };
  okButton = std::make_unique<CButtonST>(std::array<int, kImageSlots>{kOkImage, 0, 0, 0, 0}, reply(1));
  // Side by side, OK at 93 to 146 and Cancel at 156 to 209 straddle the middle column of 151.
  // Alone, OK is centred: (303 - 53) / 2 = 125.
  if (kind == MessageOkCancel) {
    okButton->Create(GTK_FIXED(fixed), 93, 112);
    cancelButton = std::make_unique<CButtonST>(std::array<int, kImageSlots>{kCancelImage, 0, 0, 0, 0}, reply(2));
    cancelButton->Create(GTK_FIXED(fixed), 156, 112);
    gtk_widget_set_size_request(cancelButton->Widget(), 53, 25);
    cancelButton->Show(true);
  } else {
    okButton->Create(GTK_FIXED(fixed), 125, 112);
  }
  gtk_widget_set_size_request(okButton->Widget(), 53, 25);
  okButton->Show(true);

  g_signal_connect(window, "draw", G_CALLBACK(OnDraw), this);
  // Pressing anywhere on the background moves the dialog.
  MoveOnBackgroundPress(window);
  // Enter is the default button (OK), Escape the dialog's cancel (2).
  g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
                     auto* dialog = static_cast<CMessageDialog*>(self);
                     // Enter and Escape work on both kinds. Escape answers 2 even on an OK-only
                     // dialog. Other keys return FALSE so they propagate.
                     if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) dialog->answer(1);
                     else if (event->keyval == GDK_KEY_Escape) dialog->answer(2);
                     else return FALSE;
                     return TRUE;
                   }), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     // Returning TRUE stops GTK from destroying the window. It is destroyed later
                     // through this object's destructor, once Reap drops it.
                     static_cast<CMessageDialog*>(self)->answer(0);
                     return TRUE;
                   }), this);
  gtk_widget_show_all(window);
}

CMessageDialog::~CMessageDialog() {
  if (!window) return;
  // Disconnecting first means no signal raised while the window is torn down can reach this
  // object.
  g_signal_handlers_disconnect_by_data(window, this);
  // The buttons go before the window that holds them.
  okButton.reset();
  cancelButton.reset();
  gtk_widget_destroy(window);
}

gboolean CMessageDialog::OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* self = static_cast<CMessageDialog*>(data);
  if (self->background.Loaded()) {
    cairo_set_source_surface(cr, self->background.Get(), 0, 0);
    cairo_paint(cr);
  }
  // A black outline: each line drawn 25 times around its place, then in white.
  for (int x = 149; x <= 153; ++x) {
    for (int offset = 0; offset <= 4; ++offset) {
      DrawText(cr, self->line1, x, 54 + offset, TextAlign::CentreTop, 0, 0, 0);
      DrawText(cr, self->line2, x, 74 + offset, TextAlign::CentreTop, 0, 0, 0);
    }
  }
  DrawText(cr, self->line1, 151, 56, TextAlign::CentreTop, 1, 1, 1);
  DrawText(cr, self->line2, 151, 76, TextAlign::CentreTop, 1, 1, 1);
  // FALSE lets the default handler go on to draw the child buttons over the background.
  return FALSE;
}

// The thread that constructs CMessages is recorded as windowThread.
CMessages::CMessages() : windowThread(std::this_thread::get_id()) {}

CMessages::~CMessages() {
  // alive is reset first, so an Open or Reap still queued on the loop skips itself.
  alive.reset();
  for (auto& message : shownDialogs) message->dialog.reset();
}

int CMessages::Show(const std::wstring& line1, const std::wstring& line2, int kind) {
  // open holds every message whose caller has not yet returned. shownDialogs holds those that have
  // a window.
  auto message = std::make_shared<CMessage>();
  message->line1 = line1;
  message->line2 = line2;
  message->kind = kind;
  {
    std::lock_guard<std::mutex> hold(lock);
    open.push_back(message);
  }
  auto pending = [&] {
    std::lock_guard<std::mutex> hold(lock);
    // The result is read under the lock because Answer can run on another thread, through Close.
    return message->result == kPending;
  };
  if (OnWindowThread()) {
    Open(message);
    // The window thread's own loop, until the answer: painting and the other
    // windows go on meanwhile.
    while (pending()) g_main_context_iteration(nullptr, TRUE);
    // Off the screen before the caller goes on: what it does next (looking
    // for windows with the game's title, ending the program) must not find it.
    Reap();
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
  } else {
    // If Close answers before this posted Open runs, Open sees the result and creates no window.
    Post(alive, [this, message] { Open(message); });
    std::unique_lock<std::mutex> hold(lock);
    // The predicate covers an answer that arrives before the wait begins, and spurious wake-ups.
    answered.wait(hold, [&] { return message->result != kPending; });
  }
  int result;
  {
    std::lock_guard<std::mutex> hold(lock);
    // The entry is still present, since only its own Show removes it.
    open.erase(std::find(open.begin(), open.end(), message));
    result = message->result;
  }
  return result;
}

void CMessages::Close(int result) {
  std::shared_ptr<CMessage> newest;
  {
    std::lock_guard<std::mutex> hold(lock);
    // The search runs from the back, skipping answered entries. For example, [A pending, B
    // pending, C answered] gives B. Answer is called after the lock is released because it takes
    // the same non-recursive mutex.
    auto it = std::find_if(open.rbegin(), open.rend(),
                           [](const std::shared_ptr<CMessage>& m) { return m->result == kPending; });
    if (it == open.rend()) return;
    newest = *it;
  }
  Answer(newest, result);
}

bool CMessages::AnyOpen() {
  std::lock_guard<std::mutex> hold(lock);
  // Entries that are answered but whose Show has not yet returned are not counted.
  return std::any_of(open.begin(), open.end(), [](const std::shared_ptr<CMessage>& m) { return m->result == kPending; });
}

void CMessages::Open(const std::shared_ptr<CMessage>& message) {
  {
    std::lock_guard<std::mutex> hold(lock);
    // Skips messages already answered, for example by a Close that ran before this posted call.
    if (message->result != kPending) return;
  }
  std::weak_ptr<CMessage> weak = message;
  message->dialog = std::make_unique<CMessageDialog>(message->line1, message->line2, message->kind, owner,
                                                     [this, weak](int result) {
                                                       // The weak pointer makes a late callback do nothing
                                                       // once Show has released the message.
                                                       if (auto m = weak.lock()) Answer(m, result);
                                                     });
  shownDialogs.push_back(message);
}

bool CMessages::Answer(const std::shared_ptr<CMessage>& message, int result) {
  {
    std::lock_guard<std::mutex> hold(lock);
    // Only the first answer counts, so a key press followed by a close cannot overwrite it. Later
    // ones return false.
    if (message->result != kPending) return false;
    message->result = result;
  }
  // notify_all releases a Show waiting off the window thread, and the wake-up releases one
  // iterating the loop on it. PostReap removes the window in either case.
  answered.notify_all();
  g_main_context_wakeup(nullptr);
  PostReap();
  return true;
}

void CMessages::Reap() {
  std::vector<std::shared_ptr<CMessage>> done;
  {
    std::lock_guard<std::mutex> hold(lock);
    // Pending dialogs stay in front in their order, and answered ones move to the tail to be cut
    // off.
    auto answeredFirst = std::stable_partition(shownDialogs.begin(), shownDialogs.end(),
                                               [](const std::shared_ptr<CMessage>& m) { return m->result == kPending; });
    done.assign(answeredFirst, shownDialogs.end());
    shownDialogs.erase(answeredFirst, shownDialogs.end());
  }
  // Destroyed outside the lock: destroying a window runs toolkit code.
  for (auto& message : done) message->dialog.reset();
}

void CMessages::PostReap() {
  Post(alive, [this] { Reap(); });
}
