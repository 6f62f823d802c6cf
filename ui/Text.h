// Text of the window and the dialogs: bold "Tahoma" 14 pixels high (cell
// height, as the drawing was designed for), drawn with a transparent
// background. Window thread only.
#pragma once
#include <cairo.h>

#include <string>

enum class TextAlign { LeftTop, CentreTop, CentreBottom };

// Draws utf8 with its reference point at x, y: the top-left corner, the middle
// of the top edge or the middle of the bottom edge of its text cell.
void DrawText(cairo_t* cr, const std::string& utf8, double x, double y, TextAlign align, double red,
              double green, double blue);
