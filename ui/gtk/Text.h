// Text of the window and the dialogs: one bold sans font shipped with the
// program (OSTREND_UI_FONT, loaded into a font set of the program's own, so
// that neither the fonts a desktop has nor its font settings change the look),
// sized so that a line's cell is about 14 pixels high, as the layout was designed
// for. Text is measured before it is drawn and never painted outside the box
// it is given. Window thread only.
#pragma once
#include <cairo.h>

#include <string>

enum class TextAlign { LeftTop, CentreTop, CentreBottom };

struct CTextColour {
  double red = 0, green = 0, blue = 0;
};

// The height of one line's cell, and the distance from one line's top to the
// next in a wrapped text.
inline constexpr int kTextCellHeight = 14;
inline constexpr int kTextLinePitch = 20;

// Whether the shipped font was loaded (otherwise the desktop's own sans serves).
bool TextFontLoaded();

// The width of utf8 on one line, in pixels.
int TextWidth(const std::string& utf8);

// Draws utf8 on one line with its reference point at x, y: the top-left corner,
// the middle of the top edge or the middle of the bottom edge of its cell.
// maxWidth > 0: a text wider than that is cut at its end with an ellipsis, so
// that it ends within maxWidth of its left edge.
void DrawText(cairo_t* cr, const std::string& utf8, double x, double y, TextAlign align, CTextColour colour,
              int maxWidth = 0);

// utf8 broken into lines of at most wrapWidth pixels (between words; inside a
// word only where the word alone is wider), each line centred on centreX,
// the first line's top at y, one line every kTextLinePitch pixels.
int WrappedLineCount(const std::string& utf8, int wrapWidth);
void DrawWrappedText(cairo_t* cr, const std::string& utf8, double centreX, double y, int wrapWidth,
                     CTextColour colour);
