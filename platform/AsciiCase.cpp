// ASCII letter case: the same on every system.
#include <cstddef>
#include <string>

#include "platform/System.h"

namespace platform {

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    // Only A-Z change, so bytes from 0x80 up, such as UTF-8 sequences, pass through unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string AsciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string ShownText(std::string text, size_t limit) {
  // The text is cut to limit bytes before control bytes below 0x20 and DEL are each shown as '?'.
  if (text.size() > limit) text.resize(limit);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return text;
}

}  // namespace platform
