// The message dialog's size and places, the same in both toolkits: 303x145
// with the background picture when both lines fit; a line too wide widens
// the dialog (up to the width the screen allows) and what is still too wide is
// wrapped, the dialog growing downwards by one line pitch a row. The buttons
// keep their places relative to the bottom middle, the text its top.
#pragma once
#include <functional>

namespace messagelayout {

inline constexpr int kWidth = 303, kHeight = 145;
// Room beside the text: the background's text field starts 14 pixels in, and
// the outline reaches 2 pixels past the letters.
inline constexpr int kTextMargin = 16;
// From one row's top to the next in a wrapped line.
inline constexpr int kLinePitch = 20;
// The top of line 1's first row.
inline constexpr int kFirstLineTop = 56;
// The buttons, in the 303x145 dialog.
inline constexpr int kButtonWidth = 53, kButtonHeight = 25, kButtonTop = 112;
inline constexpr int kOkAloneLeft = 125, kOkLeft = 93, kCancelLeft = 156;
// Where the background stretches when the dialog grows: one column through the
// middle of its title band and text field, one row through the text field.
inline constexpr int kStretchColumn = 151, kStretchRow = 73;

struct CMessageLayout {
  int width = kWidth, height = kHeight;
  int wrapWidth = kWidth - 2 * kTextMargin;
  int lines1 = 1, lines2 = 1;  // rows of each line

  // How far the buttons move right and down from their places at 303x145.
  int Shift() const { return (width - kWidth) / 2; }
  int Lower() const { return height - kHeight; }
  // Row tops of the two lines; the centre they are drawn around.
  int Line1Top() const { return kFirstLineTop; }
  int Line2Top() const { return kFirstLineTop + lines1 * kLinePitch; }
  int Centre() const { return width / 2; }
  // The buttons' top-left corners (OK alone, or OK beside Cancel).
  int OkLeft(bool withCancel) const { return (withCancel ? kOkLeft : kOkAloneLeft) + Shift(); }
  int CancelLeft() const { return kCancelLeft + Shift(); }
  int ButtonTop() const { return kButtonTop + Lower(); }
};

// The layout for two lines width1 and width2 pixels wide on one row, at most
// maxWidth wide; rows(line, wrapWidth) answers how many rows line (1 or 2)
// takes when wrapped at wrapWidth.
CMessageLayout LayOut(int width1, int width2, int maxWidth, const std::function<int(int line, int wrapWidth)>& rows);

}  // namespace messagelayout
