// The table of images compiled into the program, generated at build time from
// ui/resources/<id>.png (Resources.cmake), in ascending id order.
#pragma once
#include <cstddef>
#include <cstdint>

struct EmbeddedPng {
  int id;
  const uint8_t* data;
  size_t size;
};

extern const EmbeddedPng kEmbeddedPngs[];
extern const size_t kEmbeddedPngCount;
