// Where the patcher window's elements lie over the skin picture, in picture
// pixels from its top-left corner, and which images they show: the one layout
// table of both toolkits' windows (ui/gtk, ui/win32), which only place and
// draw what it says.
#pragma once
#include <array>

// Image slots of an image button, in the order they are given.
enum ButtonImage { kImageHover = 0, kImageNormal, kImagePressed, kImageChecked, kImageDisabled, kImageSlots };

// The slot an image button paints: disabled, checked, held down, under the
// mouse, else normal; a missing image falls back to the hover image. -1 when
// the button has no image to show.
int SelectButtonImage(const std::array<bool, kImageSlots>& present, bool disabled, bool checked, bool held,
                      bool over);

namespace layout {

// The skin picture's size.
inline constexpr int kPictureWidth = 1024, kPictureHeight = 768;

struct CBox {
  int left = 0, top = 0, width = 0, height = 0;
  int Right() const { return left + width; }
  int Bottom() const { return top + height; }
};

// The banner's area.
inline constexpr CBox kBanner{151, 133, 722, 391};

// The status line: its background image's top-left corner; the text starts
// kStatusTextInset pixels right of and below it and stays kStatusTextInset
// pixels inside its right edge (a longer text ends in an ellipsis).
inline constexpr int kStatusImage = 233;
inline constexpr int kStatusLeft = 151, kStatusTop = 525;
inline constexpr int kStatusTextInset = 10;

// A bar: its frame's top-left corner; the fill lies kBarFillInset pixels
// inside, as many of its columns as the fraction says; the text (the
// percentage, and on the lower bar the rate and time left) is centred on the
// bar with its bottom kBarTextLift pixels above the frame's bottom.
struct CBar {
  int frameImage, fillImage;
  int left, top;
};
inline constexpr CBar kFileBar{199, 202, 232, 566};     // upper: the file's progress
inline constexpr CBar kOverallBar{201, 200, 232, 591};  // lower: the whole run's
inline constexpr int kBarFillInset = 3;
inline constexpr int kBarTextLift = 4;

// The image buttons: images by state (0: none), in the order hover, normal,
// pressed, checked, disabled, and their top-left corners; each takes the size
// of its hover image.
using ImageIds = std::array<int, kImageSlots>;
enum class ButtonRole { Minimize, Close, Cancel, Start, DirectStart, Pause };
struct CButtonPlace {
  ButtonRole role;
  int id;  // the control's number
  int left, top;
  ImageIds images;
  bool shown;  // at start; the pause button shows while a transfer runs
};
inline constexpr std::array<CButtonPlace, 6> kButtons{{
    {ButtonRole::Minimize, 113, 825, 100, {230, 229, 228, 0, 0}, true},
    {ButtonRole::Close, 119, 847, 100, {227, 226, 225, 0, 0}, true},
    {ButtonRole::Cancel, 101, 757, 530, {223, 224, 222, 0, 0}, true},
    {ButtonRole::Start, 102, 757, 530, {221, 220, 219, 0, 0}, false},
    {ButtonRole::DirectStart, 132, 607, 619, {235, 235, 0, 234, 0}, false},
    // Left of the bars' captions, between the two bars; checked while paused
    // (it then shows the sign for going on).
    {ButtonRole::Pause, 140, 156, 578, {246, 245, 244, 247, 0}, false},
}};

}  // namespace layout
