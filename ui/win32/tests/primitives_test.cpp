// The Windows drawing primitives, on the system's own GDI (under Wine in the
// Windows stage): the compiled-in font registered from memory and chosen by
// its face name, DIB sections holding the decoded pixels unchanged, the three
// ways of preparing an image, outlined text, and wrapping.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/common/Png.h"
#include "ui/common/Resources.h"
#include "ui/win32/Bitmap.h"
#include "ui/win32/Gdi.h"
#include "ui/win32/Text.h"

namespace {

using namespace win32ui;

// A 32-bit white-on-nothing canvas to draw on and read back.
class CCanvas {
 public:
  CCanvas(int width, int height, uint32_t fill) {
    CPixels pixels{width, height, true, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
    for (size_t i = 0; i < pixels.bgra.size(); i += 4) {
      pixels.bgra[i] = fill & 0xFF;
      pixels.bgra[i + 1] = (fill >> 8) & 0xFF;
      pixels.bgra[i + 2] = (fill >> 16) & 0xFF;
      pixels.bgra[i + 3] = 255;
    }
    dib.Make(pixels);
    selection = std::make_unique<CSelection>(dc.Get(), dib.Get());
  }
  HDC Dc() const { return dc.Get(); }
  // 0xRRGGBB of a pixel.
  uint32_t At(int x, int y) const {
    ::GdiFlush();
    const uint8_t* p = static_cast<const uint8_t*>(dib.Bits()) + (static_cast<size_t>(y) * dib.Width() + x) * 4;
    return static_cast<uint32_t>(p[2]) << 16 | p[1] << 8 | p[0];
  }

 private:
  CMemoryDC dc;
  CDib dib;
  std::unique_ptr<CSelection> selection;
};

TEST(Win32Primitives, TheFontIsRegisteredAndChosenByItsFace) {
  ASSERT_TRUE(RegisterUiFont());
  CFontHandle font = MakeUiFont();
  ASSERT_TRUE(font);
  CMemoryDC dc;
  CSelection selected(dc.Get(), font.Get());
  wchar_t face[LF_FACESIZE] = {};
  ::GetTextFaceW(dc.Get(), LF_FACESIZE, face);
  EXPECT_EQ(std::wstring(face), std::wstring(kUiFontFace));
  TEXTMETRICW metrics{};
  ASSERT_TRUE(::GetTextMetricsW(dc.Get(), &metrics));
  // DejaVu's cell is 1.164 em: 14 pixels for an em of 12, as on Linux.
  EXPECT_NEAR(metrics.tmHeight, 14, 1);
  EXPECT_GE(metrics.tmWeight, FW_BOLD);
}

TEST(Win32Primitives, ImagesKeepTheirDecodedPixels) {
  struct Case {
    int id;
    ImageUse use;
  };
  for (const Case& c : {Case{199, ImageUse::Opaque}, Case{226, ImageUse::MagentaKey}, Case{kSkinPicture, ImageUse::Skin}}) {
    SCOPED_TRACE(c.id);
    CPixels expected;
    ASSERT_TRUE(DecodeResource(c.id, expected));
    if (c.use == ImageUse::Opaque) MakeOpaque(expected);
    if (c.use == ImageUse::MagentaKey) KeyOutMagenta(expected);
    if (c.use != ImageUse::Opaque) Premultiply(expected);
    const CDib dib = LoadDib(c.id, c.use);
    ASSERT_TRUE(dib.Loaded());
    ASSERT_EQ(dib.Width(), expected.width);
    ASSERT_EQ(dib.Height(), expected.height);
    const auto* bits = static_cast<const uint8_t*>(dib.Bits());
    EXPECT_TRUE(std::equal(expected.bgra.begin(), expected.bgra.end(), bits));
  }
  EXPECT_FALSE(LoadDib(9999, ImageUse::Opaque).Loaded());
}

TEST(Win32Primitives, CopiedAndBlendedDrawing) {
  CCanvas canvas(40, 40, 0x00FF00);
  // The close cross's magenta corners: copied they stay magenta (the window's
  // colour key), blended they show what is beneath.
  DrawCopied(canvas.Dc(), LoadDib(226, ImageUse::Opaque), 0, 0);
  DrawBlended(canvas.Dc(), LoadDib(226, ImageUse::MagentaKey), 20, 20);
  CPixels cross;
  ASSERT_TRUE(DecodeResource(226, cross));
  ASSERT_EQ(cross.bgra[0], 255);  // the corner is magenta as stored
  ASSERT_EQ(cross.bgra[1], 0);
  EXPECT_EQ(canvas.At(0, 0), 0xFF00FFu);
  EXPECT_EQ(canvas.At(20, 20), 0x00FF00u);
  // A part of an image: only that many columns.
  CCanvas bar(20, 20, 0x000000);
  DrawCopied(bar.Dc(), LoadDib(202, ImageUse::Opaque), 0, 0, 5);
  EXPECT_NE(bar.At(4, 5), 0u);
  EXPECT_EQ(bar.At(5, 5), 0u);
}

TEST(Win32Primitives, OutlinedTextIsWhiteOverBlack) {
  CCanvas canvas(200, 40, 0x808080);
  CFontHandle font = MakeUiFont();
  CSelection selected(canvas.Dc(), font.Get());
  DrawOutlinedLine(canvas.Dc(), L"IIIII", 100, 10, RGB(0, 0, 0), RGB(255, 255, 255));
  int white = 0, black = 0, grey = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 200; ++x) {
      const uint32_t p = canvas.At(x, y);
      white += p == 0xFFFFFF;
      black += p == 0x000000;
      grey += p == 0x808080;
    }
  }
  EXPECT_GT(white, 20);
  EXPECT_GT(black, white);
  EXPECT_GT(grey, 0);
  // Outside the outline's reach nothing changed.
  EXPECT_EQ(canvas.At(5, 5), 0x808080u);
}

TEST(Win32Primitives, LongLinesEndInAnEllipsisWithinTheirBox) {
  CCanvas canvas(300, 30, 0xFFFFFF);
  CFontHandle font = MakeUiFont();
  CSelection selected(canvas.Dc(), font.Get());
  const std::wstring text(80, L'W');
  DrawTextLine(canvas.Dc(), text, 10, 5, TextAlign::LeftTop, RGB(0, 0, 0), 100);
  int rightmost = -1;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 300; ++x) {
      if (canvas.At(x, y) != 0xFFFFFF) rightmost = std::max(rightmost, x);
    }
  }
  EXPECT_GT(rightmost, 60);
  EXPECT_LT(rightmost, 110);
}

TEST(Win32Primitives, WrappingBreaksBetweenWordsAndInsideLongOnes) {
  CMemoryDC dc;
  CFontHandle font = MakeUiFont();
  CSelection selected(dc.Get(), font.Get());
  const int space = TextWidth(dc.Get(), L"aaaa bbbb");
  struct Case {
    std::wstring text;
    int width;
    std::vector<std::wstring> lines;
  };
  const std::vector<Case> cases = {
      {L"", 100, {L""}},
      {L"aaaa bbbb", space, {L"aaaa bbbb"}},
      {L"aaaa bbbb", space - 1, {L"aaaa", L"bbbb"}},
      {L"aaaa bbbb cccc", space, {L"aaaa bbbb", L"cccc"}},
  };
  for (const Case& c : cases) EXPECT_EQ(WrapText(dc.Get(), c.text, c.width), c.lines) << c.width;
  // A word wider than the line is cut where it must be, and nothing is lost.
  const std::wstring word(60, L'x');
  const std::vector<std::wstring> lines = WrapText(dc.Get(), L"in " + word, 100);
  ASSERT_GE(lines.size(), 3u);
  std::wstring joined;
  for (const std::wstring& line : lines) {
    EXPECT_LE(TextWidth(dc.Get(), line), 100) << std::string(line.begin(), line.end());
    joined += line;
  }
  EXPECT_EQ(lines[0], L"in");
  EXPECT_EQ(joined, L"in" + word);
}

// Characters beyond the first plane (emoji, historic scripts) are two UTF-16
// units: a word cut inside one would leave half a character at each end.
TEST(Win32Primitives, WrappingNeverSplitsACharacterOfTwoUnits) {
  CMemoryDC dc;
  CFontHandle font = MakeUiFont();
  CSelection selected(dc.Get(), font.Get());
  std::wstring word;
  for (int i = 0; i < 12; ++i) word += i % 3 == 0 ? L"a\U0001F600" : L"\U00010348";
  const int whole = TextWidth(dc.Get(), word);
  ASSERT_GT(whole, 0);
  for (int width = 1; width <= whole; ++width) {
    const std::vector<std::wstring> lines = WrapText(dc.Get(), word, width);
    std::wstring joined;
    for (const std::wstring& line : lines) {
      ASSERT_FALSE(line.empty()) << width;
      EXPECT_FALSE(IS_HIGH_SURROGATE(line.back())) << "a row ends in half a character at width " << width;
      EXPECT_FALSE(IS_LOW_SURROGATE(line.front())) << "a row starts with half a character at width " << width;
      joined += line;
    }
    EXPECT_EQ(joined, word) << width;
  }
}

}  // namespace
