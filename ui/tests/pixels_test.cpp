// The pure parts of the desktop drawing: premultiplied skin pixels, the
// see-through magenta, the image a button shows by state and the bar's fill.
#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

#include "ui/common/Layout.h"
#include "ui/common/Png.h"
#include "ui/common/WindowText.h"
#include "ui/gtk/Image.h"
#include "ui/gtk/ImageButton.h"
#include "ui/gtk/MainDlg.h"

namespace {

// Each case is one pixel whose colour bytes become about colour × alpha / 255. For example, red
// 255 at alpha 128 gives 128, and alpha 0 clears the colour whatever it was.
TEST(SkinPixels, ColoursArePremultipliedByTheirAlpha) {
  // blue, green, red, alpha in, then out.
  const struct {
    std::array<uint8_t, 4> in, out;
  } cases[] = {
      {{0, 0, 255, 128}, {0, 0, 128, 128}},
      {{200, 100, 50, 0}, {0, 0, 0, 0}},
      {{200, 100, 50, 255}, {200, 100, 50, 255}},
      {{255, 255, 255, 1}, {1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    CPixels pixels{1, 1, true, {c.in.begin(), c.in.end()}};
    Premultiply(pixels);
    EXPECT_EQ(pixels.bgra, std::vector<uint8_t>(c.out.begin(), c.out.end()));
  }
}

// Matching ignores alpha but not a single colour step. The third pixel, magenta with alpha 0, is
// cleared, while blue 254 keeps its pixel opaque and unchanged.
TEST(BitmapPixels, OnlyExactMagentaBecomesSeeThrough) {
  CPixels pixels{3, 1, false, {255, 0, 255, 255, /**/ 254, 0, 255, 255, /**/ 255, 0, 255, 0}};
  KeyOutMagenta(pixels);
  EXPECT_EQ(pixels.bgra, (std::vector<uint8_t>{0, 0, 0, 0, 254, 0, 255, 255, 0, 0, 0, 0}));
}

// Where the state's own image is missing, the cases show the fallback: disabled falls to normal,
// and checked or pressed fall to hover. With only hover present, even the idle state picks hover.
TEST(ButtonImage, SelectionFollowsStateAndFallsBackToHover) {
  using P = std::array<bool, kImageSlots>;
  const P all{true, true, true, true, true};
  const P closeButton{true, true, true, false, false};
  const P checkBox{true, true, false, true, false};
  const P hoverOnly{true, false, false, false, false};
  // The rows fix the priority: disabled beats checked, checked beats held, and held beats over.
  const struct {
    P present;
    bool disabled, checked, held, over;
    int expected;
  } cases[] = {
      {all, true, true, true, true, kImageDisabled},
      {closeButton, true, false, false, false, kImageNormal},
      {all, false, true, true, true, kImageChecked},
      {closeButton, false, true, false, false, kImageHover},
      {checkBox, false, true, false, false, kImageChecked},
      {all, false, false, true, true, kImagePressed},
      {checkBox, false, false, true, true, kImageHover},
      {all, false, false, false, true, kImageHover},
      {all, false, false, false, false, kImageNormal},
      {hoverOnly, false, false, false, false, kImageHover},
  };
  for (const auto& c : cases) {
    // The four flags print as digits, so a failure names its case.
    EXPECT_EQ(SelectButtonImage(c.present, c.disabled, c.checked, c.held, c.over), c.expected)
        << c.disabled << c.checked << c.held << c.over;
  }
}

TEST(ProgressBar, FillAndPercentageAreTruncated) {
  const struct {
    float f;
    int pixels, percent;
  } cases[] = {{0.0f, 0, 0}, {0.5f, 253, 50}, {0.999f, 505, 99}, {1.0f, 506, 100}};
  for (const auto& c : cases) {
    EXPECT_EQ(mainwindow::FillWidth(506, c.f), c.pixels) << c.f;
    EXPECT_EQ(mainwindow::Percent(c.f), c.percent) << c.f;
  }
}

}  // namespace
