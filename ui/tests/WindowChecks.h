// What the patcher window must show, read back from the screen: one table of
// states and one set of checks for both systems' windows (the GTK window in
// this process, the Windows window under Wine), which draw the same images
// with the same decoder and the same font. Coordinates are picture pixels from
// the skin picture's corner, wherever that lies on the screen.
#pragma once
#include <cstdint>
#include <cstdio>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ui/common/Layout.h"
#include "ui/common/Png.h"
#include "ui/common/Resources.h"
#include "ui/common/WindowText.h"
#include "ui/tests/ScreenChecks.h"
#include "ui/tests/XvfbServer.h"

namespace windowchecks {

// A screenshot of the whole screen of xvfb, kept as folder/name.png.
class CScreenshot {
 public:
  CScreenshot(const testsupport::CXvfb& xvfb, const std::string& folder, const std::string& name, int width,
              int height)
      : width(width), height(height) {
    std::filesystem::create_directories(folder);
    path = folder + "/" + name + ".png";
    xvfb.Run("import -window root " + path);
    FILE* pipe = popen(("convert " + path + " -depth 8 rgb:-").c_str(), "r");
    if (!pipe) return;
    rgb.resize(static_cast<size_t>(width) * height * 3);
    const size_t got = fread(rgb.data(), 1, rgb.size(), pipe);
    pclose(pipe);
    if (got != rgb.size()) rgb.clear();
  }
  bool Ok() const { return !rgb.empty(); }
  CRgb At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height || rgb.empty()) return CRgb{-1, -1, -1};
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return CRgb{p[0], p[1], p[2]};
  }
  const std::string& Path() const { return path; }

 private:
  int width, height;
  std::string path;
  std::vector<uint8_t> rgb;
};

// A state of the window: what the procedure put into PatchStatus.
struct CWindowState {
  const char* name;
  const char* statusText;  // UTF-8
  float fileProgress, overallProgress;
  bool cut;  // wider than the status line: it must end in the ellipsis at the margin
};

// The table both systems' windows are held to.
inline const std::vector<CWindowState>& WindowStates() {
  static const std::vector<CWindowState> states = {
      {"start", "Downloading files from the patch path", 0.0f, 0.0f, false},
      {"halfway", "Checking local files", 0.5f, 0.25f, false},
      {"almost", "data\\texture\\terrain_pack_11.vek", 0.999f, 0.75f, false},
      {"done", "Patch is completed.", 1.0f, 1.0f, false},
      // Four workers' file names: far wider than the status line.
      {"many-files",
       "data\\texture\\character_pack_02.vek, data\\texture\\terrain_pack_11.vek, "
       "data\\sound\\ambient_pack_04.vek, data\\model\\monster_pack_07.vek",
       0.25f, 0.75f, true},
  };
  return states;
}

// Where the picture's corner lies on the screen: found by the left edge of the
// status line's background (ten columns the text never reaches). False when
// the window is not shown.
inline bool FindPicture(const CScreenshot& shot, int screenWidth, int screenHeight, int* left, int* top) {
  const auto matches = [&](int sx, int sy) {
    for (int y = 0; y < 30; y += 3) {
      for (int x = 0; x < 10; x += 3) {
        if (!shot.At(sx + x, sy + y).Near(ResourceRgb(layout::kStatusImage, x, y))) return false;
      }
    }
    return true;
  };
  for (int sy = 0; sy + 30 < screenHeight; ++sy) {
    for (int sx = 0; sx + 10 < screenWidth; ++sx) {
      if (matches(sx, sy)) {
        *left = sx - layout::kStatusLeft;
        *top = sy - layout::kStatusTop;
        return true;
      }
    }
  }
  return false;
}

// The faults of shot against state, with the picture's corner at left, top on
// the screen; none when the window shows state.
inline std::vector<std::string> CheckState(const CScreenshot& shot, int left, int top, const CWindowState& state) {
  std::vector<std::string> faults;
  const auto fault = [&faults](const std::string& what) { faults.push_back(what); };
  const auto screen = [&](int x, int y) { return shot.At(left + x, top + y); };

  // The buttons shown from the start, each in its box: every pixel of its
  // normal image that is not magenta.
  for (const layout::CButtonPlace& place : layout::kButtons) {
    if (!place.shown) continue;
    CPixels image;
    if (!DecodeResource(place.images[kImageNormal], image)) continue;
    int wrong = 0;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const CRgb stored = ResourceRgb(place.images[kImageNormal], x, y);
        if (stored.Packed() == 0xFF00FF) continue;
        wrong += !screen(place.left + x, place.top + y).Near(stored, 3);
      }
    }
    if (wrong > 0) fault("button " + std::to_string(place.id) + ": " + std::to_string(wrong) + " pixels differ");
  }

  // The status line: its background where no text reaches, black letters
  // starting at the inset, and, past the box, the skin as it is.
  const int boxLeft = layout::kStatusLeft, boxTop = layout::kStatusTop, boxWidth = 591, boxHeight = 30;
  for (int y = 0; y < boxHeight; ++y) {
    for (int x : {0, 5, 9, boxWidth - 5, boxWidth - 1}) {
      if (!screen(boxLeft + x, boxTop + y).Near(ResourceRgb(layout::kStatusImage, x, y))) {
        fault("status background at " + std::to_string(x) + ", " + std::to_string(y));
        y = boxHeight;
        break;
      }
    }
  }
  int leftmostInk = boxWidth, rightmostInk = -1;
  for (int y = boxTop + 6; y < boxTop + 28; ++y) {
    for (int x = boxLeft; x < boxLeft + boxWidth; ++x) {
      if (screen(x, y).Dark()) {
        leftmostInk = std::min(leftmostInk, x - boxLeft);
        rightmostInk = std::max(rightmostInk, x - boxLeft);
      }
    }
  }
  if (leftmostInk < layout::kStatusTextInset - 1 || leftmostInk > layout::kStatusTextInset + 2) {
    fault("status text starts at " + std::to_string(leftmostInk));
  }
  if (state.cut && rightmostInk <= boxWidth - 40) fault("a cut status text ends at " + std::to_string(rightmostInk));
  if (!state.cut && rightmostInk > boxWidth - 40) fault("a short status text runs to " + std::to_string(rightmostInk));
  if (rightmostInk > boxWidth - layout::kStatusTextInset) fault("status text past its margin: " + std::to_string(rightmostInk));
  for (int y = boxTop; y < boxTop + boxHeight; ++y) {
    for (int x = boxLeft + boxWidth; x < boxLeft + boxWidth + 12; ++x) {
      if (!screen(x, y).Near(ResourceRgb(kSkinPicture, x, y))) {
        fault("painted past the status line at " + std::to_string(x) + ", " + std::to_string(y));
        y = boxTop + boxHeight;
        break;
      }
    }
  }

  // Each bar: the fill runs for the fraction's pixels (read on the fill's
  // second row, above the percentage), the frame after it; the percentage in
  // white, centred on the bar.
  struct CBarCheck {
    const layout::CBar& bar;
    float f;
  };
  for (const CBarCheck& check : {CBarCheck{layout::kFileBar, state.fileProgress},
                                 CBarCheck{layout::kOverallBar, state.overallProgress}}) {
    const layout::CBar& bar = check.bar;
    const int filled = mainwindow::FillWidth(506, check.f);
    const int row = 1, inset = layout::kBarFillInset;
    int firstUnfilled = 506;
    for (int i = 0; i < 506; ++i) {
      if (!screen(bar.left + inset + i, bar.top + inset + row).Near(ResourceRgb(bar.fillImage, i, row))) {
        firstUnfilled = i;
        break;
      }
    }
    const std::string name = "bar at " + std::to_string(bar.top);
    if (firstUnfilled != filled) {
      fault(name + ": filled " + std::to_string(firstUnfilled) + " pixels, not " + std::to_string(filled));
    }
    if (filled < 506 &&
        !screen(bar.left + inset + filled, bar.top + inset + row).Near(ResourceRgb(bar.frameImage, inset + filled, inset + row))) {
      fault(name + ": no frame after the fill");
    }
    int inkLeft = 512, inkRight = -1, whites = 0;
    for (int y = bar.top + 3; y < bar.top + 21 - layout::kBarTextLift; ++y) {
      for (int x = layout::kBarFillInset; x < 512 - layout::kBarFillInset; ++x) {
        if (screen(bar.left + x, y).White()) {
          inkLeft = std::min(inkLeft, x);
          inkRight = std::max(inkRight, x);
          ++whites;
        }
      }
    }
    if (whites < 10) {
      fault(name + ": no percentage");
    } else if (std::abs((inkLeft + inkRight) / 2 - 256) > 3 || inkRight - inkLeft > 60) {
      fault(name + ": percentage from " + std::to_string(inkLeft) + " to " + std::to_string(inkRight));
    }
  }
  return faults;
}

// The banner's area shows the skin picture beneath it (no banner there): the
// faults, none when it does.
inline std::vector<std::string> CheckBannerSeeThrough(const CScreenshot& shot, int left, int top) {
  std::vector<std::string> faults;
  const layout::CBox& box = layout::kBanner;
  for (int y = box.top; y < box.Bottom(); y += 7) {
    for (int x = box.left; x < box.Right(); x += 7) {
      if (!shot.At(left + x, top + y).Near(ResourceRgb(kSkinPicture, x, y))) {
        faults.push_back("banner area painted at " + std::to_string(x) + ", " + std::to_string(y));
        return faults;
      }
    }
  }
  return faults;
}

inline std::string Joined(const std::vector<std::string>& faults) {
  std::string text;
  for (const std::string& f : faults) text += f + "\n";
  return text;
}

}  // namespace windowchecks
