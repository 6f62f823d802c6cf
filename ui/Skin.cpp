#include "ui/Skin.h"

#include <algorithm>
#include <cairo.h>
#include <cstddef>
#include <cstdint>
#include <gdk/gdk.h>
#include <glib-object.h>
#include <glib.h>
#include <utility>

#include "ui/Resources.h"

namespace {

// Without a compositor the window is cut to the pixels at least this opaque:
// the panel with its anti-aliased rim, not the faint shadow around it, which
// would otherwise be painted as a hard dark outline.
constexpr uint8_t kShapeAlpha = 192;

// A region of the pixels of surface (ARGB32) that are more than half opaque.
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

// The picture as an opaque window shows it: pixels at least kShapeAlpha
// opaque keep their own colour (no longer darkened by their alpha), all
// others become fully transparent, so that the region of the result is the
// window's shape.
CSurface ShapedCopy(const CSurface& picture) {
  const int width = picture.Width(), height = picture.Height();
  cairo_surface_flush(picture.Get());
  const uint8_t* from = cairo_image_surface_get_data(picture.Get());
  const int fromStride = cairo_image_surface_get_stride(picture.Get());
  CSurface copy(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  if (!from || cairo_surface_status(copy.Get()) != CAIRO_STATUS_SUCCESS) return CSurface();
  uint8_t* to = cairo_image_surface_get_data(copy.Get());
  const int toStride = cairo_image_surface_get_stride(copy.Get());
  for (int y = 0; y < height; ++y) {
    const uint32_t* in = reinterpret_cast<const uint32_t*>(from + static_cast<ptrdiff_t>(y) * fromStride);
    uint32_t* out = reinterpret_cast<uint32_t*>(to + static_cast<ptrdiff_t>(y) * toStride);
    for (int x = 0; x < width; ++x) {
      const uint32_t alpha = in[x] >> 24;
      if (alpha < kShapeAlpha) {
        out[x] = 0;
        continue;
      }
      auto channel = [&](int shift) { return std::min<uint32_t>(255, (((in[x] >> shift) & 0xFF) * 255 + alpha / 2) / alpha); };
      out[x] = 0xFF000000u | channel(16) << 16 | channel(8) << 8 | channel(0);
    }
  }
  cairo_surface_mark_dirty(copy.Get());
  return copy;
}

}  // namespace

CSurface LoadSkinPicture() {
  const ResourceImage stored = FindResourcePng(kSkinPicture);
  CPixels pixels;
  if (!DecodePng(stored.data, stored.size, pixels) || !pixels.hadAlpha) return CSurface();
  Premultiply(pixels);
  return MakeSurface(pixels);
}

bool ApplySkin(GtkWidget* host, CSurface& picture) {
  CWaitCursor wait(gtk_widget_get_window(host));
  if (!picture.Loaded()) return false;
  GdkScreen* screen = gtk_widget_get_screen(host);
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  const bool translucent = rgba && gdk_screen_is_composited(screen);
  if (translucent) gtk_widget_set_visual(host, rgba);
  if (!translucent) {
    CSurface shaped = ShapedCopy(picture);
    if (shaped.Loaded()) picture = std::move(shaped);
  }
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
