#include "ui/gtk/Messages.h"

#include <algorithm>
#include <array>
#include <gdk/gdk.h>
#include <gdk/gdkkeysyms.h>
#include <iterator>
#include <glib-object.h>
#include <utility>

#include "app/FrontEnd.h"
#include "platform/System.h"
#include "ui/gtk/Skin.h"
#include "ui/gtk/Text.h"

namespace {

using messagelayout::kStretchColumn;
using messagelayout::kStretchRow;
constexpr int kBackground = 236, kCancelImage = 237, kOkImage = 238;
constexpr int kOkHover = 240, kOkPressed = 241, kCancelHover = 242, kCancelPressed = 243;

std::string Line(const std::wstring& text) { return platform::WideToUtf8(text); }

// The usable part of the screen the dialog opens on.
GdkRectangle WorkArea(GtkWindow* owner) {
  GdkRectangle area{0, 0, 1024, 768};
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return area;
  GdkMonitor* monitor = nullptr;
  if (owner && gtk_widget_get_window(GTK_WIDGET(owner))) {
    monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(owner)));
  }
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// Draws image at width by height: its corners as they are, the stretch column
// and row repeated to fill the rest.
void DrawStretched(cairo_t* cr, const CSurface& image, int width, int height) {
  const int w = image.Width(), h = image.Height();
  struct CSpan {
    int from, size, to, length;
  };
  const CSpan columns[] = {{0, kStretchColumn, 0, kStretchColumn},
                           {kStretchColumn, 1, kStretchColumn, width - w + 1},
                           {kStretchColumn + 1, w - kStretchColumn - 1, width - (w - kStretchColumn - 1),
                            w - kStretchColumn - 1}};
  const CSpan rows[] = {{0, kStretchRow, 0, kStretchRow},
                        {kStretchRow, 1, kStretchRow, height - h + 1},
                        {kStretchRow + 1, h - kStretchRow - 1, height - (h - kStretchRow - 1), h - kStretchRow - 1}};
  for (const CSpan& column : columns) {
    for (const CSpan& row : rows) {
      if (column.length <= 0 || row.length <= 0) continue;
      cairo_save(cr);
      cairo_rectangle(cr, column.to, row.to, column.length, row.length);
      cairo_clip(cr);
      cairo_translate(cr, column.to, row.to);
      cairo_scale(cr, static_cast<double>(column.length) / column.size, static_cast<double>(row.length) / row.size);
      cairo_set_source_surface(cr, image.Get(), -column.from, -row.from);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
      cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
      cairo_paint(cr);
      cairo_restore(cr);
    }
  }
}

}  // namespace

CMessageLayout LayOutMessage(const std::string& line1, const std::string& line2, int maxWidth) {
  return messagelayout::LayOut(TextWidth(line1), TextWidth(line2), maxWidth, [&](int line, int wrapWidth) {
    return WrappedLineCount(line == 1 ? line1 : line2, wrapWidth);
  });
}

namespace {

// Runs work once on the window thread's loop, unless owner has gone by then.
void Post(std::weak_ptr<bool> owner, std::function<void()> work) {
  struct CPosted {
    std::weak_ptr<bool> owner;
    std::function<void()> work;
  };
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        auto* posted = static_cast<CPosted*>(data);
        if (!posted->owner.expired()) posted->work();
        return G_SOURCE_REMOVE;
      },
      new CPosted{std::move(owner), std::move(work)}, [](gpointer data) { delete static_cast<CPosted*>(data); });
}

}  // namespace

CMessageDialog::CMessageDialog(const std::wstring& first, const std::wstring& second, MessageKind kind,
                               GtkWindow* owner, std::function<void(MessageAnswer)> answerWith)
    : line1(Line(first)), line2(Line(second)), answer(std::move(answerWith)), background(LoadBitmap(kBackground, false)) {
  // A line too wide for the dialog widens it, up to the screen's width, and
  // what is still too wide is wrapped: the dialog then grows downwards.
  layout = LayOutMessage(line1, line2, WorkArea(owner).width - 32);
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
  gtk_widget_set_size_request(window, layout.width, layout.height);
  gtk_widget_set_app_paintable(window, TRUE);
  gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK);

  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), fixed);
  auto reply = [this](MessageAnswer result) { return [this, result] { answer(result); }; };
  okButton = std::make_unique<CButtonST>(std::array<int, kImageSlots>{kOkHover, kOkImage, kOkPressed, 0, 0}, reply(MessageAnswer::Ok));
  if (kind == MessageKind::OkCancel) {
    okButton->Create(GTK_FIXED(fixed), layout.OkLeft(true), layout.ButtonTop());
    cancelButton = std::make_unique<CButtonST>(
        std::array<int, kImageSlots>{kCancelHover, kCancelImage, kCancelPressed, 0, 0}, reply(MessageAnswer::Cancel));
    cancelButton->Create(GTK_FIXED(fixed), layout.CancelLeft(), layout.ButtonTop());
    gtk_widget_set_size_request(cancelButton->Widget(), 53, 25);
    cancelButton->Show(true);
  } else {
    okButton->Create(GTK_FIXED(fixed), layout.OkLeft(false), layout.ButtonTop());
  }
  gtk_widget_set_size_request(okButton->Widget(), 53, 25);
  okButton->Show(true);
  // Tab moves between the buttons, which show the focus as the desktop does;
  // OK has it first.
  okButton->SetFocusable(true);
  if (cancelButton) cancelButton->SetFocusable(true);

  g_signal_connect(window, "draw", G_CALLBACK(OnDraw), this);
  // Pressing anywhere on the background moves the dialog.
  MoveOnBackgroundPress(window);
  // Enter is the default button (OK), Escape the dialog's cancel (2).
  g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
                     auto* dialog = static_cast<CMessageDialog*>(self);
                     // Enter is the focused button's (OK's, unless Tab moved on).
                     if (dialog->cancelButton && gtk_widget_has_focus(dialog->cancelButton->Widget()) &&
                         event->keyval != GDK_KEY_Escape) {
                       return FALSE;
                     }
                     if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) dialog->answer(MessageAnswer::Ok);
                     else if (event->keyval == GDK_KEY_Escape) dialog->answer(MessageAnswer::Cancel);
                     else return FALSE;
                     return TRUE;
                   }), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<CMessageDialog*>(self)->answer(MessageAnswer::None);
                     return TRUE;
                   }), this);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(okButton->Widget());
}

CMessageDialog::~CMessageDialog() {
  if (!window) return;
  g_signal_handlers_disconnect_by_data(window, this);
  // The buttons go before the window that holds them.
  okButton.reset();
  cancelButton.reset();
  gtk_widget_destroy(window);
}

gboolean CMessageDialog::OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* self = static_cast<CMessageDialog*>(data);
  const CMessageLayout& layout = self->layout;
  if (self->background.Loaded()) DrawStretched(cr, self->background, layout.width, layout.height);
  // Line 1 from y 56, line 2 below all of line 1's rows; a black outline (each
  // text drawn 25 times around its place), then the text in white.
  const int centre = layout.Centre();
  const int top1 = layout.Line1Top(), top2 = layout.Line2Top();
  for (int x = centre - 2; x <= centre + 2; ++x) {
    for (int offset = -2; offset <= 2; ++offset) {
      DrawWrappedText(cr, self->line1, x, top1 + offset, layout.wrapWidth, CTextColour{0, 0, 0});
      DrawWrappedText(cr, self->line2, x, top2 + offset, layout.wrapWidth, CTextColour{0, 0, 0});
    }
  }
  DrawWrappedText(cr, self->line1, centre, top1, layout.wrapWidth, CTextColour{1, 1, 1});
  DrawWrappedText(cr, self->line2, centre, top2, layout.wrapWidth, CTextColour{1, 1, 1});
  return FALSE;
}

CMessages::CMessages() : windowThread(std::this_thread::get_id()) {}

CMessages::~CMessages() {
  alive.reset();
  shown.clear();
}

MessageAnswer CMessages::Show(const std::wstring& line1, const std::wstring& line2, MessageKind kind) {
  const CMessageQueue::Message message = queue.Add(CMessageText{line1, line2, kind});
  if (OnWindowThread()) {
    Open(message);
    // The window thread's own loop, until the answer: painting and the other
    // windows go on meanwhile.
    while (!queue.Answered(message)) g_main_context_iteration(nullptr, TRUE);
    // Off the screen before the caller goes on: what it does next (looking
    // for windows with the game's title, ending the program) must not find it.
    Reap();
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
  } else {
    Post(alive, [this, message] { Open(message); });
  }
  return queue.Take(message);
}

void CMessages::Close(MessageAnswer result) { queue.Close(result); }

bool CMessages::AnyOpen() { return queue.AnyOpen(); }

void CMessages::Open(const CMessageQueue::Message& message) {
  if (!queue.MarkShown(message)) return;
  auto dialog = std::make_unique<CMessageDialog>(message->line1, message->line2, message->kind, owner,
                                                 [this, message](MessageAnswer result) { queue.Answer(message, result); });
  shown.push_back(CShown{message, std::move(dialog)});
}

void CMessages::Reap() {
  auto answeredFirst = std::stable_partition(shown.begin(), shown.end(),
                                             [this](const CShown& s) { return !queue.Answered(s.message); });
  std::vector<CShown> done(std::make_move_iterator(answeredFirst), std::make_move_iterator(shown.end()));
  shown.erase(answeredFirst, shown.end());
  if (done.empty()) return;
  done.clear();
  // Without a compositor, what a dialog covered is the owner's to paint again,
  // the banner's page included, which does not repaint by itself.
  if (owner) gtk_widget_queue_draw(GTK_WIDGET(owner));
}

void CMessages::PostReap() {
  Post(alive, [this] { Reap(); });
}
