/*
 * Implements the image button as a GtkEventBox without a window of its own, placed in a GtkFixed.
 * The constructor decodes one image per slot, Create builds the hidden box and connects its
 * signals with the object as user data, and the static handlers keep the over, pressed and checked
 * flags that OnDraw passes to SelectButtonImage to pick a slot. A mouse click runs the command
 * only when the primary button is pressed and then released inside the box; Space or Enter also
 * run it once SetFocusable has asked for key events. Show and SetFocusable do nothing until Create
 * has set box.
 */
#include "ui/gtk/ImageButton.h"

#include <gdk/gdkkeysyms.h>
#include <glib-object.h>

#include <cmath>
#include <utility>

CButtonST::CButtonST(const std::array<int, kImageSlots>& ids, std::function<void()> command)
    : command(std::move(command)) {
  for (int slot = 0; slot < kImageSlots; ++slot) {
    // A zero id leaves the slot empty (Loaded false), so SelectButtonImage sees it as absent.
    if (ids[slot] != 0) images[slot] = LoadBitmap(ids[slot], true);
  }
}

CButtonST::~CButtonST() {
  // The container may outlive the object: the handlers must not reach it.
  if (box) {
    // Disconnecting first also keeps the destroy handler from writing box into the dying object
    // while gtk_widget_destroy runs.
    g_signal_handlers_disconnect_by_data(box, this);
    gtk_widget_destroy(box);
  }
}

void CButtonST::Create(GtkFixed* fixed, int x, int y, double drawScale) {
  scale = drawScale;
  box = gtk_event_box_new();
  // No window of its own to paint: the parent's drawing shows through.
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
  gtk_widget_add_events(box, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_BUTTON_PRESS_MASK |
                                 GDK_BUTTON_RELEASE_MASK);
  // The box takes the hover image's size at scale, rounded up; the tiny subtraction stops float
  // error from adding a pixel, e.g. 40 × 1.25 computed as 50.0000001 still gives 50, while 53 ×
  // 1.5 = 79.5 gives 80.
  gtk_widget_set_size_request(box, static_cast<int>(std::ceil(images[kImageHover].Width() * scale - 1e-9)),
                              static_cast<int>(std::ceil(images[kImageHover].Height() * scale - 1e-9)));
  // If the container destroys the widget first, box becomes null, so Show, SetFocusable,
  // SetChecked and the destructor skip the dead widget.
  g_signal_connect(box, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<CButtonST*>(self)->box = nullptr;
                   }), this);
  g_signal_connect(box, "draw", G_CALLBACK(OnDraw), this);
  g_signal_connect(box, "enter-notify-event", G_CALLBACK(OnCrossing), this);
  g_signal_connect(box, "leave-notify-event", G_CALLBACK(OnCrossing), this);
  g_signal_connect(box, "button-press-event", G_CALLBACK(OnPress), this);
  g_signal_connect(box, "button-release-event", G_CALLBACK(OnRelease), this);
  g_signal_connect(box, "key-press-event", G_CALLBACK(OnKey), this);
  // Focus changes only queue a redraw so OnDraw adds or drops the focus mark; FALSE leaves the
  // default handling in place.
  g_signal_connect(box, "focus-in-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                     gtk_widget_queue_draw(widget);
                     return FALSE;
                   }), nullptr);
  g_signal_connect(box, "focus-out-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                     gtk_widget_queue_draw(widget);
                     return FALSE;
                   }), nullptr);
  gtk_fixed_put(fixed, box, x, y);
  // With no-show-all set, a parent's show-all leaves the button hidden; Show(true) clears it
  // again.
  gtk_widget_set_no_show_all(box, TRUE);
  gtk_widget_hide(box);
}

void CButtonST::Show(bool shown) {
  if (!box) return;
  gtk_widget_set_no_show_all(box, !shown);
  if (shown) gtk_widget_show(box);
  else gtk_widget_hide(box);
}

void CButtonST::SetFocusable(bool focusable) {
  if (!box) return;
  gtk_widget_set_can_focus(box, focusable);
  if (!focusable) return;
  // Key and focus events are requested only here, so OnKey and the focus handlers never fire for a
  // button that was not made focusable.
  gtk_widget_add_events(box, GDK_KEY_PRESS_MASK | GDK_FOCUS_CHANGE_MASK);
  // The theme's focus mark (its dashed line), in the light of the skin's
  // letters: the theme's own colour vanishes on the dark buttons.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "* { outline-color: rgba(255, 255, 255, 0.85); }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(box), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context keeps its own reference to the provider; this drops only the one from
  // gtk_css_provider_new.
  g_object_unref(css);
}

gboolean CButtonST::OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<CButtonST*>(data);
  const guint key = event->keyval;
  // Other keys return FALSE so GTK goes on handling them, Tab moving the focus among them.
  if (key != GDK_KEY_space && key != GDK_KEY_KP_Space && key != GDK_KEY_Return && key != GDK_KEY_KP_Enter) {
    return FALSE;
  }
  // The command may open a question with a loop of its own; the object stays.
  if (self->command) self->command();
  return TRUE;
}

void CButtonST::SetChecked(bool on) {
  checked = on;
  if (box) gtk_widget_queue_draw(box);
}

gboolean CButtonST::OnDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* self = static_cast<CButtonST*>(data);
  std::array<bool, kImageSlots> present{};
  for (int slot = 0; slot < kImageSlots; ++slot) present[slot] = self->images[slot].Loaded();
  // The pressed look needs the pointer still over the button; moving off while holding shows the
  // hover or normal image instead.
  const int slot = SelectButtonImage(present, !gtk_widget_is_sensitive(widget), self->checked,
                                     self->pressed && self->over, self->over);
  // No usable slot: nothing is painted and the parent shows through.
  if (slot < 0) return FALSE;
  const CSurface& image = self->images[slot];
  // A smaller image is centred in the control.
  const double scale = self->scale;
  // Centring is worked out in image pixels and truncated: an 80-pixel allocation at scale 1.5 is
  // 53.33, so a 50-pixel image gets x = 1.
  const int x = static_cast<int>((gtk_widget_get_allocated_width(widget) / scale - image.Width()) / 2);
  const int y = static_cast<int>((gtk_widget_get_allocated_height(widget) / scale - image.Height()) / 2);
  cairo_save(cr);
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, image.Get(), x, y);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
  // The focus mark is drawn after the restore, so it spans the whole allocation in widget pixels.
  if (gtk_widget_has_visible_focus(widget)) {
    gtk_render_focus(gtk_widget_get_style_context(widget), cr, 0, 0, gtk_widget_get_allocated_width(widget),
                     gtk_widget_get_allocated_height(widget));
  }
  return FALSE;
}

gboolean CButtonST::OnCrossing(GtkWidget* widget, GdkEventCrossing* event, gpointer data) {
  auto* self = static_cast<CButtonST*>(data);
  self->over = event->type == GDK_ENTER_NOTIFY;
  gtk_widget_queue_draw(widget);
  return FALSE;
}

gboolean CButtonST::OnPress(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<CButtonST*>(data);
  // Only a plain primary press counts; the extra double- and triple-click events are ignored, so
  // each click sets pressed once.
  if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return FALSE;
  self->pressed = true;
  // A press implies the pointer is inside, even if no enter event came first.
  self->over = true;
  gtk_widget_queue_draw(widget);
  return TRUE;
}

gboolean CButtonST::OnRelease(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<CButtonST*>(data);
  // A release without a press that began here is ignored.
  if (event->button != GDK_BUTTON_PRIMARY || !self->pressed) return FALSE;
  self->pressed = false;
  // The event's coordinates are relative to the box; releasing outside it cancels the click but
  // still clears pressed and redraws.
  const bool inside = event->x >= 0 && event->y >= 0 && event->x < gtk_widget_get_allocated_width(widget) &&
                      event->y < gtk_widget_get_allocated_height(widget);
  gtk_widget_queue_draw(widget);
  // The command may open a question with a loop of its own; the object stays.
  if (inside && self->command) self->command();
  return TRUE;
}
