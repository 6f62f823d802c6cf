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
                               XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT));
}

bool CXmlElement::Is(const char* name) const {
  const xmlChar* own = xmlTextReaderConstName(reader);
  return own && std::strcmp(reinterpret_cast<const char*>(own), name) == 0;
}

bool CXmlElement::Attribute(const char* name, std::string* value) const {
  xmlChar* text = xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar*>(name));
  if (!text) return false;
  value->assign(reinterpret_cast<const char*>(text));
  xmlFree(text);
  return true;
}

XmlStream StreamXml(std::string_view bytes, const char* label, bool allowDocumentType,
                    const std::function<bool(const CXmlElement& element)>& visit) {
  SilenceXmlErrors();
  Feed feed{bytes};
  std::unique_ptr<xmlTextReader, void (*)(xmlTextReaderPtr)> reader(
      xmlReaderForIO(ReadPiece, ClosePiece, &feed, label, nullptr,
                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      xmlFreeTextReader);
  if (!reader) return XmlStream::NotWellFormed;
  const CXmlElement element(reader.get());
  int step = 0;
  while ((step = xmlTextReaderRead(reader.get())) == 1) {
    const int type = xmlTextReaderNodeType(reader.get());
    if (type == XML_READER_TYPE_DOCUMENT_TYPE && !allowDocumentType) return XmlStream::DocumentType;
    if (type == XML_READER_TYPE_ELEMENT && !visit(element)) return XmlStream::Stopped;
  }
  return step == 0 ? XmlStream::Read : XmlStream::NotWellFormed;
}
