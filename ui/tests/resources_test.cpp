// The compiled-in images: each one decodes as the window expects it (size,
// pixel format), buttons carry magenta where they show what lies behind them,
// and the skin picture has an opaque panel inside fully transparent surroundings.
#include <cstddef>
#include <gtest/gtest.h>
#include <initializer_list>
#include <png.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ui/common/Resources.h"

namespace {

struct Decoded {
  bool ok = false;
  uint32_t width = 0;
  uint32_t height = 0;
  int colourType = -1;
  int bitDepth = 0;
  std::vector<uint8_t> rgba;  // 4 bytes a pixel, alpha 255 for RGB images

  const uint8_t* At(uint32_t x, uint32_t y) const { return &rgba[(size_t{y} * width + x) * 4]; }
};

Decoded Decode(const ResourceImage& image) {
  Decoded out;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, image.data, image.size)) return out;
  out.width = png.width;
  out.height = png.height;
  out.colourType = (png.format & PNG_FORMAT_FLAG_ALPHA) ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
  out.bitDepth = (png.format & PNG_FORMAT_FLAG_LINEAR) ? 16 : 8;
  png.format = PNG_FORMAT_RGBA;
  out.rgba.resize(PNG_IMAGE_SIZE(png));
  out.ok = png_image_finish_read(&png, nullptr, out.rgba.data(), 0, nullptr) != 0;
  return out;
}

bool IsMagenta(const uint8_t* p) { return p[0] == 255 && p[1] == 0 && p[2] == 255; }

struct Bitmap {
  int id;
  uint32_t width;
  uint32_t height;
  bool keyed;  // shown by an image button: its corners are magenta
};

const Bitmap kBitmaps[] = {
    {199, 512, 21, false}, {200, 506, 15, false}, {201, 512, 21, false}, {202, 506, 15, false},
    {219, 99, 112, true},  {220, 99, 112, true},  {221, 99, 112, true},  {222, 99, 112, true},
    {223, 99, 112, true},  {224, 99, 112, true},  {225, 20, 20, true},   {226, 20, 20, true},
    {227, 20, 20, true},   {228, 20, 20, true},   {229, 20, 20, true},   {230, 20, 20, true},
    {233, 591, 30, false}, {234, 14, 14, true},   {235, 18, 18, true},   {236, 303, 145, false},
    {237, 53, 25, true},   {238, 53, 25, true},   {240, 53, 25, true},   {241, 53, 25, true},
    {242, 53, 25, true},   {243, 53, 25, true},
};

TEST(ResourcesTest, EveryBitmapIsAnOpaqueRgbImageOfItsElementsSize) {
  for (const Bitmap& bitmap : kBitmaps) {
    SCOPED_TRACE(bitmap.id);
    Decoded image = Decode(FindResourcePng(bitmap.id));
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.width, bitmap.width);
    EXPECT_EQ(image.height, bitmap.height);
    EXPECT_EQ(image.colourType, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(image.bitDepth, 8);
    const uint8_t* corner = image.At(0, 0);
    const uint8_t* centre = image.At(image.width / 2, image.height / 2);
    EXPECT_EQ(IsMagenta(corner), bitmap.keyed);
    EXPECT_FALSE(IsMagenta(centre));
  }
}

TEST(ResourcesTest, BarFillsAreCyanAboveAndBlueBelow) {
  Decoded upper = Decode(FindResourcePng(202));
  Decoded lower = Decode(FindResourcePng(200));
  ASSERT_TRUE(upper.ok && lower.ok);
  const uint8_t* cyan = upper.At(250, 7);
  const uint8_t* blue = lower.At(250, 7);
  EXPECT_GT(cyan[1], cyan[0] + 60);  // green and blue well above red
  EXPECT_GT(cyan[2], cyan[0] + 60);
  EXPECT_GT(blue[2], blue[1] + 60);  // blue well above green and red
  EXPECT_GT(blue[2], blue[0] + 60);
}

TEST(ResourcesTest, SkinIsATranslucentPictureWithAnOpaquePanel) {
  Decoded skin = Decode(FindResourcePng(kSkinPicture));
  ASSERT_TRUE(skin.ok);
  EXPECT_EQ(skin.width, 1024u);
  EXPECT_EQ(skin.height, 768u);
  EXPECT_EQ(skin.colourType, PNG_COLOR_TYPE_RGB_ALPHA);
  EXPECT_EQ(skin.bitDepth, 8);
  // Surroundings see-through; the banner, the status line, the bars and the
  // buttons' places on the opaque panel.
  for (auto [x, y] : {std::pair{0u, 0u}, {1023u, 767u}, {20u, 384u}, {512u, 740u}}) {
    EXPECT_EQ(skin.At(x, y)[3], 0) << x << "," << y;
  }
  for (auto [x, y] : {std::pair{151u, 133u}, {872u, 523u}, {151u, 525u}, {232u, 566u},
                      {743u, 611u}, {825u, 100u}, {866u, 119u}, {757u, 530u}, {855u, 641u}}) {
    EXPECT_EQ(skin.At(x, y)[3], 255) << x << "," << y;
  }
  // A soft edge: partly transparent pixels just outside the panel.
  int translucent = 0;
  for (uint32_t x = 0; x < skin.width; ++x) {
    uint8_t alpha = skin.At(x, 70)[3];
    if (alpha > 0 && alpha < 255) ++translucent;
  }
  EXPECT_GT(translucent, 0);
}

TEST(ResourcesTest, UnknownNumbersHaveNoImage) {
  for (int id : {0, 198, 203, 218, 231, 232, 239, 1000, -1}) {
    ResourceImage image = FindResourcePng(id);
    EXPECT_EQ(image.data, nullptr) << id;
    EXPECT_EQ(image.size, 0u) << id;
  }
}

}  // namespace
