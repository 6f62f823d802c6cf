/*
 * Reads an in-memory XML document in two passes. A SAX push parser first scans only the prologue,
 * fed in 16 KiB pieces, and stops at the root's start or at the first declaration. If the scan
 * allows it, an xmlTextReader reads the whole document through IO callbacks that hand over the
 * same bytes in pieces. The reader calls the visitor at each element start through one
 * CXmlElement. Both passes poll the optional cancel flag between pieces, and error handlers are
 * silenced before either runs.
 */
#include "archive/XmlRead.h"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlstring.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "archive/XmlQuiet.h"

namespace {

// No network access, and errors and warnings are not reported.
constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
constexpr size_t kPiece = 16 * 1024;

bool Cancelled(const std::atomic<bool>* cancel) {
  return cancel && cancel->load(std::memory_order_relaxed);
}

struct Feed {
  std::string_view left;
  const std::atomic<bool>* cancel = nullptr;
  bool cancelled = false;
};

// Returning -1 makes the reader see an input failure; feed.cancelled lets StreamXml report
// Cancelled instead of NotWellFormed. Returning 0 once left is empty marks the end of input.
int ReadPiece(void* context, char* buffer, int length) {
  Feed& feed = *static_cast<Feed*>(context);
  if (Cancelled(feed.cancel)) {
    feed.cancelled = true;
    return -1;
  }
  if (length <= 0) return 0;
  const size_t count = std::min({feed.left.size(), static_cast<size_t>(length), kPiece});
  std::memcpy(buffer, feed.left.data(), count);
  feed.left.remove_prefix(count);
  return static_cast<int>(count);
}

int ClosePiece(void*) { return 0; }

// What the prologue holds, read by a SAX pass that ends at the root's start,
// at the first declaration, or at cancel. Nothing is built and, since every
// declaration ends it, no entity is ever defined, let alone expanded.
enum class Prologue { Plain, DocumentType, Declarations, NotWellFormed, Cancelled };

struct PrologueScan {
  xmlParserCtxtPtr context = nullptr;
  bool documentType = false;
  bool declarations = false;
  bool rootReached = false;
};

// The push parser is created without user data, so libxml2 passes the parser context to each
// handler; the scan state is reached through its _private field.
PrologueScan& ScanOf(void* context) {
  return *static_cast<PrologueScan*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}
void Stop(void* context) { xmlStopParser(static_cast<xmlParserCtxtPtr>(context)); }

// A document type alone does not stop the scan; any declaration in its subset does.
void OnSubset(void* context, const xmlChar*, const xmlChar*, const xmlChar*) { ScanOf(context).documentType = true; }
void OnDeclaration(void* context) {
  ScanOf(context).declarations = true;
  Stop(context);
}
void OnEntity(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) { OnDeclaration(context); }
void OnElementDecl(void* context, const xmlChar*, int, xmlElementContentPtr) { OnDeclaration(context); }
void OnAttributeDecl(void* context, const xmlChar*, const xmlChar*, int, int, const xmlChar*, xmlEnumerationPtr tree) {
  xmlFreeEnumeration(tree);  // the handler owns the list
  OnDeclaration(context);
}
void OnNotation(void* context, const xmlChar*, const xmlChar*, const xmlChar*) { OnDeclaration(context); }
void OnUnparsed(void* context, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*) {
  OnDeclaration(context);
}
// The first element start is the root, so everything before it was prologue.
void OnRoot(void* context, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int, int,
            const xmlChar**) {
  ScanOf(context).rootReached = true;
  Stop(context);
}

struct ContextFree {
  void operator()(xmlParserCtxtPtr context) const {
    // Frees any document the parser built before freeing the context itself.
    xmlFreeDoc(context->myDoc);
    context->myDoc = nullptr;
    xmlFreeParserCtxt(context);
  }
};

Prologue ScanPrologue(std::string_view bytes, const char* label, const std::atomic<bool>* cancel) {
  xmlSAXHandler handler{};
  handler.initialized = XML_SAX2_MAGIC;
  handler.internalSubset = OnSubset;
  handler.entityDecl = OnEntity;
  handler.elementDecl = OnElementDecl;
  handler.attributeDecl = OnAttributeDecl;
  handler.notationDecl = OnNotation;
  handler.unparsedEntityDecl = OnUnparsed;
  handler.startElementNs = OnRoot;
  PrologueScan scan;
  const size_t first = std::min<size_t>(bytes.size(), 4);  // enough to tell the encoding
  std::unique_ptr<xmlParserCtxt, ContextFree> context(
      xmlCreatePushParserCtxt(&handler, nullptr, bytes.data(), static_cast<int>(first), label));
  if (!context) return Prologue::NotWellFormed;
  // Set before any further chunk is parsed, since handlers read it.
  context->_private = &scan;
  xmlCtxtUseOptions(context.get(), kOptions);
  bytes.remove_prefix(first);
  while (!scan.rootReached && !scan.declarations) {
    if (Cancelled(cancel)) return Prologue::Cancelled;
    const size_t count = std::min(bytes.size(), kPiece);
    // The last piece carries the terminate flag, so the parser finishes input that ends early.
    const int status = xmlParseChunk(context.get(), bytes.data(), static_cast<int>(count), count == bytes.size());
    bytes.remove_prefix(count);
    // A stop makes xmlParseChunk report an error, so the flags are checked before the status.
    if (scan.rootReached || scan.declarations) break;
    // Input that runs out before the root, an empty document included, is not well-formed.
    if (status != 0 || bytes.empty()) return Prologue::NotWellFormed;
  }
  if (scan.declarations) return Prologue::Declarations;
  return scan.documentType ? Prologue::DocumentType : Prologue::Plain;
}

}  // namespace

// Compares the qualified name, prefix included.
bool CXmlElement::Is(const char* name) const {
  const xmlChar* own = xmlTextReaderConstName(reader);
  return own && std::strcmp(reinterpret_cast<const char*>(own), name) == 0;
}

// The reader returns an owned copy, freed once it is copied into value.
bool CXmlElement::Attribute(const char* name, std::string* value) const {
  xmlChar* text = xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar*>(name));
  if (!text) return false;
  value->assign(reinterpret_cast<const char*>(text));
  xmlFree(text);
  return true;
}

void CXmlElement::EachAttribute(const std::function<void(const char* name, const char* value)>& visit) const {
  if (xmlTextReaderMoveToFirstAttribute(reader) != 1) return;
  do {
    const xmlChar* name = xmlTextReaderConstName(reader);
    const xmlChar* value = xmlTextReaderConstValue(reader);
    if (name && value) visit(reinterpret_cast<const char*>(name), reinterpret_cast<const char*>(value));
  } while (xmlTextReaderMoveToNextAttribute(reader) == 1);
  // Moves back from the attributes so that Is, Depth and the next read see the element again.
  xmlTextReaderMoveToElement(reader);
}

XmlStream StreamXml(std::string_view bytes, const char* label, bool allowDocumentType,
                    const std::function<bool(const CXmlElement& element)>& visit,
                    const std::atomic<bool>* cancel) {
  SilenceXmlErrors();
  switch (ScanPrologue(bytes, label, cancel)) {
    case Prologue::Plain: break;
    case Prologue::DocumentType:
      if (!allowDocumentType) return XmlStream::DocumentType;
      break;
    // Declarations are refused even when allowDocumentType is set.
    case Prologue::Declarations: return XmlStream::DocumentType;
    case Prologue::NotWellFormed: return XmlStream::NotWellFormed;
    case Prologue::Cancelled: return XmlStream::Cancelled;
  }
  Feed feed{bytes, cancel};
  std::unique_ptr<xmlTextReader, void (*)(xmlTextReaderPtr)> reader(
      xmlReaderForIO(ReadPiece, ClosePiece, &feed, label, nullptr, kOptions), xmlFreeTextReader);
  if (!reader) return feed.cancelled ? XmlStream::Cancelled : XmlStream::NotWellFormed;
  // One wrapper serves every visit because it only points at the reader, which moves on with each
  // read.
  const CXmlElement element(reader.get());
  int step = 0;
  // xmlTextReaderRead returns 1 for a node, 0 at the end and -1 on error.
  while ((step = xmlTextReaderRead(reader.get())) == 1) {
    if (Cancelled(cancel)) return XmlStream::Cancelled;
    const int type = xmlTextReaderNodeType(reader.get());
    if (type == XML_READER_TYPE_DOCUMENT_TYPE && !allowDocumentType) return XmlStream::DocumentType;
    // Never reached after the prologue's scan; kept so that a declaration
    // the scan missed still expands nothing.
    if (type == XML_READER_TYPE_ENTITY_REFERENCE) return XmlStream::DocumentType;
    if (type == XML_READER_TYPE_ELEMENT && !visit(element)) return XmlStream::Stopped;
  }
  // A cancel inside ReadPiece surfaces as a read error, so it is checked before step.
  if (feed.cancelled) return XmlStream::Cancelled;
  return step == 0 ? XmlStream::Read : XmlStream::NotWellFormed;
}
