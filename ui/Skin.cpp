#include "ui/Skin.h"

#include "ui/Resources.h"

namespace {

// A region of the picture's pixels that are not fully transparent.
struct CRegion {
  cairo_region_t* region;
  explicit CRegion(cairo_surface_t* surface) : region(gdk_cairo_region_create_from_surface(surface)) {}
  ~CRegion() {
    if (region) cairo_region_destroy(region);
  }
};

// The wait cursor while the skin is being applied (when a window exists to show it).
struct CWaitCursor {
  GdkWindow* window = nullptr;
  explicit CWaitCursor(GdkWindow* onWindow) : window(onWindow) {
    if (!window) return;
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(window), "wait");
    gdk_window_set_cursor(window, cursor);
    if (cursor) g_object_unref(cursor);
  }
  ~CWaitCursor() {
    if (window) gdk_window_set_cursor(window, nullptr);
  }
};

}  // namespace

CSurface LoadSkinPicture() {
  const ResourceImage stored = FindResourcePng(kSkinPicture);
  CPixels pixels;
  if (!DecodePng(stored.data, stored.size, pixels) || !pixels.hadAlpha) return CSurface();
  Premultiply(pixels);
  return MakeSurface(pixels);
}

bool ApplySkin(GtkWidget* host, const CSurface& picture) {
  CWaitCursor wait(gtk_widget_get_window(host));
  if (!picture.Loaded()) return false;
  GdkScreen* screen = gtk_widget_get_screen(host);
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  const bool translucent = rgba && gdk_screen_is_composited(screen);
  if (translucent) gtk_widget_set_visual(host, rgba);
  gtk_widget_set_app_paintable(host, TRUE);
  gtk_widget_set_size_request(host, picture.Width(), picture.Height());
  gtk_window_set_resizable(GTK_WINDOW(host), FALSE);
  gtk_window_move(GTK_WINDOW(host), 0, 0);
  CRegion visible(picture.Get());
  if (visible.region) {
    gtk_widget_input_shape_combine_region(host, visible.region);
    if (!translucent) gtk_widget_shape_combine_region(host, visible.region);
  }
  g_signal_connect(host, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer surface) -> gboolean {
                     cairo_save(cr);
                     cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                     cairo_set_source_surface(cr, static_cast<cairo_surface_t*>(surface), 0, 0);
                     cairo_paint(cr);
                     cairo_restore(cr);
                     return FALSE;
                   }), picture.Get());
  return true;
}

void MoveOnBackgroundPress(GtkWidget* window) {
  g_signal_connect(window, "button-press-event",
                   G_CALLBACK(+[](GtkWidget* widget, GdkEventButton* event, gpointer) -> gboolean {
                     if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return FALSE;
                     gtk_window_begin_move_drag(GTK_WINDOW(widget), static_cast<gint>(event->button),
                                                static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                                event->time);
                     return TRUE;
                   }),
                   nullptr);
}
