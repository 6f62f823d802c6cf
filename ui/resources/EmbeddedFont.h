// The window's font file (DejaVu Sans Condensed Bold), compiled into programs
// that register it from memory (the Windows window), generated at build time
// by Resources.cmake.
#pragma once
#include <cstddef>
#include <cstdint>

extern const uint8_t kEmbeddedFont[];
extern const size_t kEmbeddedFontSize;
