/*
 * Draws one line of bold Tahoma text on a cairo context, placed by a chosen reference point. Each
 * call builds its own layout and font description, which the small wrappers free when it returns.
 */
#include "ui/Text.h"

#include <pango/pangocairo.h>

namespace {

// A cell 14 pixels high holds a Tahoma em of about 11.6 pixels.
constexpr double kEmPixels = 11.6;

struct CLayout {
  PangoLayout* layout;
  explicit CLayout(cairo_t* cr) : layout(pango_cairo_create_layout(cr)) {}
  ~CLayout() { g_object_unref(layout); }
};

struct CFont {
  PangoFontDescription* font = pango_font_description_new();
  CFont() {
    pango_font_description_set_family(font, "Tahoma");
    pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    // The size is given in Pango units, 11.6 x PANGO_SCALE, so the em is 11.6 device pixels
    // whatever the screen's resolution.
    pango_font_description_set_absolute_size(font, kEmPixels * PANGO_SCALE);
  }
  ~CFont() { pango_font_description_free(font); }
};

}  // namespace

void DrawText(cairo_t* cr, const std::string& utf8, double x, double y, TextAlign align, double red,
              double green, double blue) {
  if (utf8.empty()) return;
  CLayout text(cr);
  CFont font;
  pango_layout_set_font_description(text.layout, font.font);
  pango_layout_set_text(text.layout, utf8.c_str(), static_cast<int>(utf8.size()));
  int width = 0, height = 0;
  pango_layout_get_pixel_size(text.layout, &width, &height);
  // Centring subtracts half the measured width. For example, a text 100 pixels wide at x = 151
  // starts at 101. CentreBottom also lifts it by its height.
  if (align != TextAlign::LeftTop) x -= width / 2.0;
  if (align == TextAlign::CentreBottom) y -= height;
  cairo_save(cr);
  cairo_set_source_rgb(cr, red, green, blue);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, text.layout);
  cairo_restore(cr);
}
