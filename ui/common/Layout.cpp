/*
 * Picks which image an image button paints from its state and the images it has.
 */
#include "ui/common/Layout.h"

int SelectButtonImage(const std::array<bool, kImageSlots>& present, bool disabled, bool checked, bool held,
                      bool over) {
  // A missing slot falls back to hover. For example, checked with no checked image but a hover
  // image gives kImageHover.
  auto either = [&](int slot) { return present[slot] ? slot : (present[kImageHover] ? kImageHover : -1); };
  if (disabled && present[kImageDisabled]) return kImageDisabled;
  if (checked) return either(kImageChecked);
  if (held) return either(kImagePressed);
  if (over) return present[kImageHover] ? kImageHover : -1;
  return either(kImageNormal);
}
