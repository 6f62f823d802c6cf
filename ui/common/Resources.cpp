/*
 * Finds the embedded PNG with a matching id by linear scan; no match returns empty.
 */
#include "ui/common/Resources.h"

#include "ui/resources/EmbeddedPngs.h"

ResourceImage FindResourcePng(int id) {
  for (size_t i = 0; i < kEmbeddedPngCount; ++i) {
    if (kEmbeddedPngs[i].id == id) return {kEmbeddedPngs[i].data, kEmbeddedPngs[i].size};
  }
  return {};
}
