// Text written into the publisher's XML documents.
#pragma once
#include <string>

// text with the characters that end or open markup in an attribute value
// ("&", "<", ">", '"') written as entities.
inline std::string XmlEscaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}
