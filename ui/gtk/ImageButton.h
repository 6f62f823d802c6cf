// CButtonST: a push button drawn from images chosen by state, magenta being
// see-through so that what lies behind the button shows. No text, no border,
// the image does not move while pressed. Window thread only.
#pragma once
#include <cairo.h>
#include <gdk/gdk.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <array>
#include <functional>

#include "ui/common/Layout.h"
#include "ui/gtk/Image.h"

class CButtonST {
 public:
  // Resource ids by slot (0: no image); command runs on a click.
  CButtonST(const std::array<int, kImageSlots>& ids, std::function<void()> command);
  ~CButtonST();
  CButtonST(const CButtonST&) = delete;
  CButtonST& operator=(const CButtonST&) = delete;

  // Puts the button into fixed at x, y, sized to its first (hover) image drawn
  // at scale, hidden.
  void Create(GtkFixed* fixed, int x, int y, double scale = 1.0);
  void Show(bool shown);
  // Takes the keyboard focus by Tab; focused, it shows the desktop theme's
  // focus mark (once the keyboard has been used, as the desktop does) and
  // Space or Enter runs its command.
  void SetFocusable(bool focusable);
  void SetChecked(bool on);
  GtkWidget* Widget() const { return box; }

 private:
  static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer self);
  static gboolean OnCrossing(GtkWidget* widget, GdkEventCrossing* event, gpointer self);
  static gboolean OnPress(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean OnRelease(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean OnKey(GtkWidget* widget, GdkEventKey* event, gpointer self);

  std::array<CSurface, kImageSlots> images;
  std::function<void()> command;
  GtkWidget* box = nullptr;  // owned by its container once created
  double scale = 1.0;
  bool checked = false;
  bool over = false;
  bool pressed = false;
};
