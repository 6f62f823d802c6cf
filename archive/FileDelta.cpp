/*
 * Checks names that a delta may carry, and finds a file's delta by the SHA-256 and size of the
 * version at hand.
 */
#include "archive/FileDelta.h"

bool IsDeltaName(const std::string& name) {
  // sizeof counts the NUL, so prefix is 8 for "_deltas". That is the index of the first character
  // after the backslash.
  const size_t prefix = sizeof kDeltaFolder;  // the folder and its "\"
  if (name.size() <= prefix || name.size() > prefix + 120 || name.compare(0, prefix - 1, kDeltaFolder) != 0 ||
      name[prefix - 1] != '\\' || name[prefix] == '.') {
    return false;
  }
  for (size_t i = prefix; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' || c == '-')) return false;
  }
  return true;
}

const FileDelta* FindDelta(const FileDeltaMap& deltas, const std::string& name, const std::string& baseSha256,
                           int64_t baseSize) {
  const auto listed = deltas.find(name);
  if (listed == deltas.end()) return nullptr;
  // The first delta that matches both the base digest and the base size is returned.
  for (const FileDelta& delta : listed->second) {
    if (delta.baseSha256 == baseSha256 && delta.baseSize == baseSize) return &delta;
  }
  return nullptr;
}
