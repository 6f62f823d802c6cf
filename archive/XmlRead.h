// Parsing a document held in memory, the one way every reader of the system's
// XML (archive tables, patch info, check list, release manifest) does it.
#pragma once
#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocument = std::unique_ptr<xmlDoc, XmlDocFree>;

// Parses bytes without network access, without substituting entities and
// without loading external DTDs, and without printing diagnostics (see
// XmlQuiet.h). Null when the bytes are not well-formed XML.
//
// The bytes are fed to the parser in pieces, the way a file is read, and not
// handed over as one memory buffer: libxml2 (2.9) parsing a single buffer
// keeps its whole length in view and, without XML_PARSE_HUGE, refuses a
// document longer than 10,000,000 bytes depending only on where its last
// few hundred bytes fall ("Huge input lookup"). Read in pieces, a document has
// no length limit of its own, and the other limits XML_PARSE_HUGE would lift
// (text node, name and nesting sizes, entity expansion) stay in place.
XmlDocument ReadXml(std::string_view bytes, const char* label);

// An element's start as StreamXml meets it: valid only during the visit.
class CXmlElement {
 public:
  explicit CXmlElement(xmlTextReaderPtr reader) : reader(reader) {}
  // 0 for the root, 1 for its children, and so on.
  int Depth() const { return xmlTextReaderDepth(reader); }
  bool Is(const char* name) const;
  // The text of attribute name; false when the element has none of that name.
  bool Attribute(const char* name, std::string* value) const;

 private:
  xmlTextReaderPtr reader;
};

enum class XmlStream {
  Read,           // every element visited
  NotWellFormed,  // the bytes are not well-formed XML
  DocumentType,   // the document has a document type, which the caller refused
  Stopped,        // a visit returned false
};

// Reads bytes with the options of ReadXml, as a stream that holds only the
// element at hand (a document of n elements costs no n nodes in memory), and
// calls visit for the start of every element in document order. A document
// type is refused unless allowDocumentType.
XmlStream StreamXml(std::string_view bytes, const char* label, bool allowDocumentType,
                    const std::function<bool(const CXmlElement& element)>& visit);
