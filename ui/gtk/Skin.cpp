/*
 * Turns the embedded skin picture into the host window's look. PanelOf takes the bounding box of
 * the pixels at least kShapeAlpha opaque, FitToArea shrinks it to the work area of the monitor
 * under the pointer, and ApplySkin moves the window there. ApplySkin then swaps the caller's
 * picture for a cropped, scaled copy, made opaque and hard-edged when nothing composites. It
 * shapes the window to that copy and paints it on every draw through a raw surface pointer, so the
 * caller's CSurface must outlive the window.
 */
#include "ui/gtk/Skin.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <gdk/gdk.h>
#include <glib-object.h>
#include <glib.h>
#include <utility>

#include "ui/common/Resources.h"

namespace {

// Without a compositor the window is cut to the pixels at least this opaque:
// the panel with its anti-aliased rim, not the faint shadow around it, which
// would otherwise be painted as a hard dark outline.
constexpr uint8_t kShapeAlpha = 192;

// A region of the pixels of surface (ARGB32) that are more than half opaque.
struct CRegion {
  cairo_region_t* region;
  explicit CRegion(cairo_surface_t* surface) : region(gdk_cairo_region_create_from_surface(surface)) {}
  // region is null when GDK could not build it; ApplySkin checks for that before shaping.
  ~CRegion() {
    if (region) cairo_region_destroy(region);
  }
};

// The wait cursor while the skin is being applied (when a window exists to show it).
struct CWaitCursor {
  GdkWindow* window = nullptr;
  explicit CWaitCursor(GdkWindow* onWindow) : window(onWindow) {
    // An unrealised widget has no GdkWindow, so no cursor is set and the destructor does nothing.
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
  // Flushing first makes pending cairo drawing visible in the raw data read below.
  cairo_surface_flush(picture.Get());
  const uint8_t* from = cairo_image_surface_get_data(picture.Get());
  const int fromStride = cairo_image_surface_get_stride(picture.Get());
  CSurface copy(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  // An empty result lets ApplySkin keep the premultiplied picture instead.
  if (!from || cairo_surface_status(copy.Get()) != CAIRO_STATUS_SUCCESS) return CSurface();
  uint8_t* to = cairo_image_surface_get_data(copy.Get());
  const int toStride = cairo_image_surface_get_stride(copy.Get());
  for (int y = 0; y < height; ++y) {
    const uint32_t* in = reinterpret_cast<const uint32_t*>(from + static_cast<ptrdiff_t>(y) * fromStride);
    uint32_t* out = reinterpret_cast<uint32_t*>(to + static_cast<ptrdiff_t>(y) * toStride);
    for (int x = 0; x < width; ++x) {
      const uint32_t alpha = in[x] >> 24;
      // Pixels below the threshold get zero alpha, so they fall outside the region built from the
      // copy.
      if (alpha < kShapeAlpha) {
        out[x] = 0;
        continue;
      }
      // Undoes premultiplication with rounding: alpha 200 and stored 100 give (25500 + 100) / 200
      // = 128. The min holds the result at 255.
      auto channel = [&](int shift) { return std::min<uint32_t>(255, (((in[x] >> shift) & 0xFF) * 255 + alpha / 2) / alpha); };
      // Alpha is forced to 255, so every kept pixel is fully opaque in a window without per-pixel
      // alpha.
      out[x] = 0xFF000000u | channel(16) << 16 | channel(8) << 8 | channel(0);
    }
  }
  cairo_surface_mark_dirty(copy.Get());
  return copy;
}

// The part of picture that geometry shows, at its scale, in a surface of the
// window's size.
CSurface WindowCopy(const CSurface& picture, const CSkinGeometry& geometry) {
  CSurface copy(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, geometry.WindowWidth(), geometry.WindowHeight()));
  if (cairo_surface_status(copy.Get()) != CAIRO_STATUS_SUCCESS) return CSurface();
  cairo_t* cr = cairo_create(copy.Get());
  // Scaling, then offsetting by the panel corner, puts picture point (left, top) at window (0, 0).
  // With left 20 and scale 0.5, picture x 120 lands at window x 50.
  cairo_scale(cr, geometry.scale, geometry.scale);
  cairo_set_source_surface(cr, picture.Get(), -geometry.left, -geometry.top);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(copy.Get());
  return copy;
}

// The monitor under the pointer, else the primary one, else the first. Null when the display
// reports none.
GdkMonitor* NewWindowMonitor(GdkDisplay* display) {
  GdkMonitor* monitor = nullptr;
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
  }
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

}  // namespace

// With left 40 and scale 0.75, picture x 100 maps to lround(60 * 0.75) = 45.
int CSkinGeometry::X(double pictureX) const { return static_cast<int>(std::lround((pictureX - left) * scale)); }

int CSkinGeometry::Y(double pictureY) const { return static_cast<int>(std::lround((pictureY - top) * scale)); }

int CSkinGeometry::Length(int picturePixels) const {
  // The 1e-9 keeps products that are whole but carry float error from gaining a pixel. For
  // example, 600 * 0.8 would otherwise ceil to 481 instead of 480.
  return static_cast<int>(std::ceil(picturePixels * scale - 1e-9));
}

CSkinGeometry PanelOf(const CSurface& picture) {
  CSkinGeometry panel;
  const int width = picture.Width(), height = picture.Height();
  // An empty or failed surface leaves the default geometry: 1024x768 at the origin.
  if (width <= 0 || height <= 0) return panel;
  cairo_surface_flush(picture.Get());
  const uint8_t* data = cairo_image_surface_get_data(picture.Get());
  const int stride = cairo_image_surface_get_stride(picture.Get());
  if (!data) return panel;
  int left = width, top = height, right = -1, bottom = -1;
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      if ((row[x] >> 24) < kShapeAlpha) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  // right stays -1 only when no pixel passed the threshold.
  if (right < 0) {
    panel.width = width;
    panel.height = height;
    return panel;
  }
  panel.left = left;
  panel.top = top;
  // The bounds are inclusive, hence the + 1.
  panel.width = right - left + 1;
  panel.height = bottom - top + 1;
  return panel;
}

// The scale only shrinks. Width is fitted first, then the scaled height is checked. Panel 1000x700
// in area 800x500: width gives 0.8, 560 > 500, so the scale becomes 500/700. Non-positive area
// sides are ignored.
CSkinGeometry FitToArea(CSkinGeometry panel, const GdkRectangle& area) {
  panel.scale = 1.0;
  if (area.width > 0 && panel.width > area.width) panel.scale = static_cast<double>(area.width) / panel.width;
  if (area.height > 0 && panel.height * panel.scale > area.height) {
    panel.scale = static_cast<double>(area.height) / panel.height;
  }
  return panel;
}

GdkRectangle NewWindowWorkArea() {
  // This default remains when there is no display or no monitor. Otherwise the monitor's work area
  // replaces it.
  GdkRectangle area{0, 0, 1024, 768};
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return area;
  if (GdkMonitor* monitor = NewWindowMonitor(display)) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

CSurface LoadSkinPicture() {
  const ResourceImage stored = FindResourcePng(kSkinPicture);
  CPixels pixels;
  // A picture without alpha is rejected because the window's shape and panel are derived from
  // alpha.
  if (!DecodePng(stored.data, stored.size, pixels) || !pixels.hadAlpha) return CSurface();
  // Cairo's ARGB32 surfaces hold premultiplied colour.
  Premultiply(pixels);
  return MakeSurface(pixels);
}

bool ApplySkin(GtkWidget* host, CSurface& picture, CSkinGeometry& geometry) {
  CWaitCursor wait(gtk_widget_get_window(host));
  const GdkRectangle area = NewWindowWorkArea();
  // Without a picture, the default 1024x768 geometry is fitted and the window is only placed.
  geometry = FitToArea(picture.Loaded() ? PanelOf(picture) : CSkinGeometry(), area);
  // Centred; a window larger than the area (no picture: the plain default
  // size) keeps its top-left corner on it.
  gtk_window_move(GTK_WINDOW(host), area.x + std::max(0, (area.width - geometry.WindowWidth()) / 2),
                  area.y + std::max(0, (area.height - geometry.WindowHeight()) / 2));
  if (!picture.Loaded()) return false;
  CSurface shown = WindowCopy(picture, geometry);
  if (shown.Loaded()) picture = std::move(shown);
  else geometry = CSkinGeometry{0, 0, picture.Width(), picture.Height(), 1.0};
  GdkScreen* screen = gtk_widget_get_screen(host);
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  // Per-pixel alpha is used only when an RGBA visual exists and a compositor runs.
  const bool translucent = rgba && gdk_screen_is_composited(screen);
  // The visual must be set before the widget is realised to take effect.
  if (translucent) gtk_widget_set_visual(host, rgba);
  if (!translucent) {
    CSurface shaped = ShapedCopy(picture);
    if (shaped.Loaded()) picture = std::move(shaped);
  }
  gtk_widget_set_app_paintable(host, TRUE);
  gtk_widget_set_size_request(host, picture.Width(), picture.Height());
  gtk_window_set_resizable(GTK_WINDOW(host), FALSE);
  // The region comes from the final copy. Input is always cut to it, so see-through corners take
  // no clicks. The window shape is cut to it only when opaque.
  CRegion visible(picture.Get());
  if (visible.region) {
    gtk_widget_input_shape_combine_region(host, visible.region);
    if (!translucent) gtk_widget_shape_combine_region(host, visible.region);
  }
  // The handler replaces the background with the picture, using the SOURCE operator, so
  // transparent pixels stay transparent. It returns FALSE so children still draw on top. Its user
  // data is the raw surface pointer.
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
                     // Double and triple presses arrive with other event types and are ignored, as
                     // are other buttons.
                     if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return FALSE;
                     gtk_window_begin_move_drag(GTK_WINDOW(widget), static_cast<gint>(event->button),
                                                static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                                event->time);
                     // Returning TRUE stops further handling of the press that starts the drag.
                     return TRUE;
                   }),
                   nullptr);
}
