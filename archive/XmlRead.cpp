#include "archive/XmlRead.h"

#include <libxml/parser.h>

#include <algorithm>
#include <cstring>

#include "archive/XmlQuiet.h"

namespace {

struct Feed {
  std::string_view left;
};

int ReadPiece(void* context, char* buffer, int length) {
  Feed& feed = *static_cast<Feed*>(context);
  if (length <= 0) return 0;
  const size_t count = std::min(feed.left.size(), static_cast<size_t>(length));
  std::memcpy(buffer, feed.left.data(), count);
  feed.left.remove_prefix(count);
  return static_cast<int>(count);
}

int ClosePiece(void*) { return 0; }

}  // namespace

XmlDocument ReadXml(std::string_view bytes, const char* label) {
  SilenceXmlErrors();
  Feed feed{bytes};
  return XmlDocument(xmlReadIO(ReadPiece, ClosePiece, &feed, label, nullptr,
                               XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}
