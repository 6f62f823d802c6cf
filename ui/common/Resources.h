// Images compiled into the program, found by their resource number: the bitmaps
// of the patcher window and its buttons (199-202, 219-230, 233-243), the program's
// icon (kIconImage) and the skin picture (kSkinPicture), each stored as PNG bytes.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr int kSkinPicture = 1;  // 1024x768 with alpha
inline constexpr int kIconImage = 192;  // the program's icon, 64x64 with alpha

struct ResourceImage {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// The PNG bytes of resource id; {nullptr, 0} when there is none.
ResourceImage FindResourcePng(int id);
