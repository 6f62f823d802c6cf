// Text on Windows, in the one font the Linux window uses too: DejaVu Sans
// Condensed Bold, compiled into the program and registered from memory for
// this process only (AddFontMemResourceEx), so that neither the fonts a
// system has nor its settings change the look, and texts fit the same boxes
// on both systems (an em of 12 pixels: a line's cell is about 14 high).
// Offers: the font, a line's width, one line drawn at a reference point (cut
// with an ellipsis where it would leave its box), the outlined lines of the
// message dialogs, and a text broken into lines of a given width. Any thread
// may draw on its own device contexts.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "ui/win32/Gdi.h"

namespace win32ui {

enum class TextAlign { LeftTop, CentreTop, CentreBottom };

// The face name the registered font is known by.
inline constexpr wchar_t kUiFontFace[] = L"DejaVu Sans Condensed";
inline constexpr int kUiFontEmPixels = 12;
// The distance from one line's top to the next in a wrapped text (as on Linux).
inline constexpr int kTextLinePitch = 20;

// Registers the compiled-in font once for the process (later calls answer the
// first one's outcome); false when the system refused it (a system font
// stands in then).
bool RegisterUiFont();
// The font (registering it first), bold, an em of kUiFontEmPixels, grey
// anti-aliasing.
CFontHandle MakeUiFont();

// The width of text on one line in dc's current font, in pixels.
int TextWidth(HDC dc, const std::wstring& text);

// Draws text on one line in colour, transparent background, in dc's current
// font, its cell's reference point at x, y: the top-left corner, the middle of
// the top edge or the middle of the bottom edge. maxWidth > 0 (LeftTop only):
// a text wider than that is cut at its end with an ellipsis, so that it ends
// within maxWidth of x.
void DrawTextLine(HDC dc, const std::wstring& text, int x, int y, TextAlign align, COLORREF colour,
                  int maxWidth = 0);

// A line centred on centreX with its top at y, in fill, over an outline: the
// line in outline at every offset from -2 to 2 pixels across and down (25
// copies), then in fill at the middle.
void DrawOutlinedLine(HDC dc, const std::wstring& text, int centreX, int y, COLORREF outline, COLORREF fill);

// text broken into lines of at most wrapWidth pixels in dc's current font:
// between words, and inside a word only where the word alone is wider. An
// empty text is one empty line.
std::vector<std::wstring> WrapText(HDC dc, const std::wstring& text, int wrapWidth);

}  // namespace win32ui
