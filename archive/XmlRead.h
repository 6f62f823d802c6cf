// Parsing a document held in memory, the one way every reader of the system's
// XML (archive tables, patch info, check list, release manifest) does it.
//
// Documents come from the network, most of them unsigned, and are read before
// anything vouches for them. So a document never declares anything: a document
// type with an internal subset (entities, elements, attribute lists,
// notations) is refused before the document is read, and no entity is ever
// expanded. Without declarations, reading holds only the element at hand and
// libxml2's own limits (names, text nodes, nesting) stay in place, so the
// parse needs little more memory than the document itself.
#pragma once
#include <libxml/xmlreader.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// An element's start as StreamXml meets it: valid only during the visit.
class CXmlElement {
 public:
  explicit CXmlElement(xmlTextReaderPtr reader) : reader(reader) {}
  // 0 for the root, 1 for its children, and so on.
  int Depth() const { return xmlTextReaderDepth(reader); }
  bool Is(const char* name) const;
  // The text of attribute name; false when the element has none of that name.
  bool Attribute(const char* name, std::string* value) const;
  // Calls visit for each attribute in document order.
  void EachAttribute(const std::function<void(const char* name, const char* value)>& visit) const;

 private:
  xmlTextReaderPtr reader;
};

enum class XmlStream {
  Read,           // every element visited
  NotWellFormed,  // the bytes are not well-formed XML
  DocumentType,   // a document type that declares something, or any when not allowed
  Stopped,        // a visit returned false
  Cancelled,      // *cancel read nonzero
};

// Reads bytes without network access, external DTDs or diagnostics (see
// XmlQuiet.h), as a stream that holds only the element at hand (a document of
// n elements costs no n nodes in memory), and calls visit for the start of
// every element in document order. A document type that declares anything is
// always refused; one without declarations only unless allowDocumentType.
// cancel (optional) is read between pieces of the document: once it reads
// nonzero, reading ends with Cancelled within a few thousand bytes.
//
// The bytes are fed to the parser in pieces, the way a file is read, and not
// handed over as one memory buffer: libxml2 (2.9) parsing a single buffer
// keeps its whole length in view and, without XML_PARSE_HUGE, refuses a
// document longer than 10,000,000 bytes depending only on where its last
// few hundred bytes fall ("Huge input lookup"). Read in pieces, a document has
// no length limit of its own, and the other limits XML_PARSE_HUGE would lift
// (text node, name and nesting sizes) stay in place.
XmlStream StreamXml(std::string_view bytes, const char* label, bool allowDocumentType,
                    const std::function<bool(const CXmlElement& element)>& visit,
                    const std::atomic<bool>* cancel = nullptr);
