/*
 * Sizes the message dialog from the two lines' widths and their wrapped row counts.
 */
#include "ui/common/MessageLayout.h"

#include <algorithm>

namespace messagelayout {

CMessageLayout LayOut(int width1, int width2, int maxWidth, const std::function<int(int line, int wrapWidth)>& rows) {
  CMessageLayout layout;
  const int widest = std::max(width1, width2) + 2 * kTextMargin;
  // For example, widths 250 and 320 with maxWidth 600 give width 352 and wrapWidth 320. A second
  // line of 2 rows then makes the height 165.
  layout.width = std::max(kWidth, std::min(widest, maxWidth));
  layout.wrapWidth = layout.width - 2 * kTextMargin;
  layout.lines1 = std::max(1, rows(1, layout.wrapWidth));
  layout.lines2 = std::max(1, rows(2, layout.wrapWidth));
  layout.height = kHeight + (layout.lines1 + layout.lines2 - 2) * kLinePitch;
  return layout;
}

}  // namespace messagelayout
