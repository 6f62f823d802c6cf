// Sizes of the benchmarks, taken from the environment so that a run can be made smaller.
#pragma once
#include <cstdint>
#include <cstdlib>

// The positive whole number in the environment variable name, else fallback.
inline uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  const uint64_t value = std::strtoull(text, nullptr, 10);
  return value ? value : fallback;
}
