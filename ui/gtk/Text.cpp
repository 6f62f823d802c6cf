#include "ui/gtk/Text.h"

#include <fontconfig/fontconfig.h>
#include <glib-object.h>
#include <glib.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <memory>

namespace {

// DejaVu's ascent and descent together are 1.164 em: a 14-pixel cell holds an
// em of 12 pixels.
constexpr double kEmPixels = 12.0;

// The program's own font map: a font configuration that knows the shipped font
// file and nothing else, so that no other font can stand in for it. Null when
// the file cannot be loaded; the default font map serves then.
PangoFontMap* OwnFontMap() {
  static PangoFontMap* map = [] () -> PangoFontMap* {
    FcConfig* config = FcConfigCreate();
    if (!config) return nullptr;
    if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(OSTREND_UI_FONT))) {
      FcConfigDestroy(config);
      return nullptr;
    }
    PangoFontMap* made = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (!made || !PANGO_IS_FC_FONT_MAP(made)) {
      if (made) g_object_unref(made);
      FcConfigDestroy(config);
      return nullptr;
    }
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(made), config);
    FcConfigDestroy(config);  // the map holds its own reference
    return made;
  }();
  return map;
}

struct CFont {
  PangoFontDescription* font = pango_font_description_new();
  CFont() {
    pango_font_description_set_family(font, "DejaVu Sans");
    pango_font_description_set_stretch(font, PANGO_STRETCH_CONDENSED);
    pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    pango_font_description_set_absolute_size(font, kEmPixels * PANGO_SCALE);
  }
  ~CFont() { pango_font_description_free(font); }
  CFont(const CFont&) = delete;
  CFont& operator=(const CFont&) = delete;
};

// One layout of text in the program's font, with the same rendering options
// whatever the desktop's settings: grey anti-aliasing, slight hinting.
class CLayout {
 public:
  // cr: the surface it will be drawn on (null: measuring only).
  CLayout(cairo_t* cr, const std::string& utf8) {
    PangoFontMap* map = OwnFontMap();
    context = map ? pango_font_map_create_context(map)
                  : pango_font_map_create_context(pango_cairo_font_map_get_default());
    if (cr) pango_cairo_update_context(cr, context);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    layout = pango_layout_new(context);
    CFont font;
    pango_layout_set_font_description(layout, font.font);
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  }
  ~CLayout() {
    g_object_unref(layout);
    g_object_unref(context);
  }
  CLayout(const CLayout&) = delete;
  CLayout& operator=(const CLayout&) = delete;

  PangoLayout* Get() const { return layout; }
  void Size(int* width, int* height) const { pango_layout_get_pixel_size(layout, width, height); }

 private:
  PangoContext* context = nullptr;
  PangoLayout* layout = nullptr;
};

void Show(cairo_t* cr, PangoLayoutLine* line, double x, double baseline, CTextColour colour) {
  cairo_save(cr);
  cairo_set_source_rgb(cr, colour.red, colour.green, colour.blue);
  cairo_move_to(cr, x, baseline);
  pango_cairo_show_layout_line(cr, line);
  cairo_restore(cr);
}

// Breaks between words, and inside a word (a long file name) only where it
// must, without adding a hyphen that is not part of the text.
void Wrap(PangoLayout* layout, int wrapWidth) {
  pango_layout_set_width(layout, wrapWidth * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  PangoAttrList* attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
  pango_layout_set_attributes(layout, attributes);
  pango_attr_list_unref(attributes);
}

}  // namespace

bool TextFontLoaded() { return OwnFontMap() != nullptr; }

int TextWidth(const std::string& utf8) {
  CLayout text(nullptr, utf8);
  int width = 0, height = 0;
  text.Size(&width, &height);
  return width;
}

void DrawText(cairo_t* cr, const std::string& utf8, double x, double y, TextAlign align, CTextColour colour,
              int maxWidth) {
  if (utf8.empty()) return;
  CLayout text(cr, utf8);
  if (maxWidth > 0) {
    pango_layout_set_width(text.Get(), maxWidth * PANGO_SCALE);
    pango_layout_set_ellipsize(text.Get(), PANGO_ELLIPSIZE_END);
  }
  PangoLayoutLine* line = pango_layout_get_line_readonly(text.Get(), 0);
  if (!line) return;
  PangoRectangle ink, logical;
  pango_layout_line_get_pixel_extents(line, &ink, &logical);
  // The cell: the line's logical box, its top at the reference point.
  const double baseline = -logical.y;
  double left = x - logical.x;
  if (align != TextAlign::LeftTop) left = x - logical.x - logical.width / 2.0;
  double top = y;
  if (align == TextAlign::CentreBottom) top = y - logical.height;
  cairo_save(cr);
  if (maxWidth > 0) {
    // Nothing past the box, whatever the glyphs' overhang.
    cairo_rectangle(cr, x, top - 4, maxWidth, logical.height + 8);
    cairo_clip(cr);
  }
  Show(cr, line, left, top + baseline, colour);
  cairo_restore(cr);
}

int WrappedLineCount(const std::string& utf8, int wrapWidth) {
  if (utf8.empty()) return 1;
  CLayout text(nullptr, utf8);
  Wrap(text.Get(), wrapWidth);
  return pango_layout_get_line_count(text.Get());
}

void DrawWrappedText(cairo_t* cr, const std::string& utf8, double centreX, double y, int wrapWidth,
                     CTextColour colour) {
  if (utf8.empty()) return;
  CLayout text(cr, utf8);
  Wrap(text.Get(), wrapWidth);
  const int lines = pango_layout_get_line_count(text.Get());
  for (int i = 0; i < lines; ++i) {
    PangoLayoutLine* line = pango_layout_get_line_readonly(text.Get(), i);
    PangoRectangle ink, logical;
    pango_layout_line_get_pixel_extents(line, &ink, &logical);
    Show(cr, line, centreX - logical.x - logical.width / 2.0, y + i * kTextLinePitch - logical.y, colour);
  }
}
