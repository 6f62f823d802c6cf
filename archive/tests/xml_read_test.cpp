// Documents that declare things: every reader refuses them before anything is
// declared, so no entity is ever expanded and no default attribute appears,
// whatever the document's encoding.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/XmlRead.h"

namespace {

// Each doubling level refers to the one before ten times: expanded, the last
// is 10^9 copies of "lol".
std::string Laughs() {
  // Level 0 is the literal and each later level holds ten references to the level before; only the
  // last appears, in an attribute, so the size grows only if a reader expands the declarations.
  std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE Files [\n<!ENTITY l0 \"lol\">\n";
  for (int level = 1; level <= 9; ++level) {
    text += "<!ENTITY l" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) text += "&l" + std::to_string(level - 1) + ";";
    text += "\">\n";
  }
  return text + "]>\n<Files><File Name=\"&l9;\"/></Files>";
}

// UTF-16LE with its byte order mark.
std::string Utf16(const std::string& ascii) {
  std::string wide = "\xFF\xFE";
  // Each ASCII character is followed by a zero byte, low byte first; this gives correct UTF-16
  // only for ASCII input.
  for (char c : ascii) wide += {c, '\0'};
  return wide;
}

// One document with the result expected when document types are allowed and when they are not.
struct Case {
  const char* what;
  std::string document;
  XmlStream allowed;  // with allowDocumentType
  XmlStream refused;  // without
};

TEST(XmlRead, DeclarationsAreRefusedInEveryDocument) {
  const std::string entity = "<!DOCTYPE Files [<!ENTITY e \"x\">]><Files><File Name=\"&e;\"/></Files>";
  // Allowing a document type lets a bare DOCTYPE, or one holding only comments, be read, while any
  // declaration inside it is still refused; without the allowance any DOCTYPE is refused. An
  // undeclared entity and text with no markup fail either way.
  const Case cases[] = {
      {"an internal entity", entity, XmlStream::DocumentType, XmlStream::DocumentType},
      {"nested entities", Laughs(), XmlStream::DocumentType, XmlStream::DocumentType},
      {"a parameter entity", "<!DOCTYPE Files [<!ENTITY % p \"x\">]><Files/>", XmlStream::DocumentType,
       XmlStream::DocumentType},
      {"an external entity", "<!DOCTYPE Files [<!ENTITY e SYSTEM \"/etc/passwd\">]><Files>&e;</Files>",
       XmlStream::DocumentType, XmlStream::DocumentType},
      {"an element declaration", "<!DOCTYPE Files [<!ELEMENT Files ANY>]><Files/>", XmlStream::DocumentType,
       XmlStream::DocumentType},
      {"a default attribute", "<!DOCTYPE Files [<!ATTLIST File Name CDATA \"evil\">]><Files><File/></Files>",
       XmlStream::DocumentType, XmlStream::DocumentType},
      {"a notation", "<!DOCTYPE Files [<!NOTATION n SYSTEM \"n\">]><Files/>", XmlStream::DocumentType,
       XmlStream::DocumentType},
      {"an entity in UTF-16", Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + entity), XmlStream::DocumentType,
       XmlStream::DocumentType},
      {"a document type alone", "<!DOCTYPE Files><Files><File/></Files>", XmlStream::Read, XmlStream::DocumentType},
      {"a subset of comments", "<!DOCTYPE Files [<!-- none -->]><Files/>", XmlStream::Read,
       XmlStream::DocumentType},
      {"no document type", "<?xml version=\"1.0\"?><Files><File Name=\"a&amp;b\"/></Files>", XmlStream::Read,
       XmlStream::Read},
      {"an undeclared entity", "<Files><File Name=\"&e;\"/></Files>", XmlStream::NotWellFormed,
       XmlStream::NotWellFormed},
      {"no XML", "Files", XmlStream::NotWellFormed, XmlStream::NotWellFormed},
  };
  for (const Case& c : cases) {
    int visited = 0;
    // Counts each element handed over and returns true so the read goes on.
    auto count = [&visited](const CXmlElement&) { return ++visited > 0; };
    EXPECT_EQ(StreamXml(c.document, "test", true, count), c.allowed) << c.what;
    EXPECT_EQ(StreamXml(c.document, "test", false, count), c.refused) << c.what;
    // A refusal even under the allowance must come before any element reaches the callback.
    if (c.allowed == XmlStream::DocumentType) {
      EXPECT_EQ(visited, 0) << c.what;
    }
  }
}

// An archive table is read the same way: one that declares anything is no
// table, and attributes are taken as the document writes them.
TEST(XmlRead, ArchiveTablesDeclareNothing) {
  std::vector<MassFileEntry> entries;
  const std::string declaring =
      "<!DOCTYPE Files [<!ATTLIST File CompressedSize CDATA \"2000000000\">]><Files><File Name=\"a\"/></Files>";
  // The ATTLIST would give File a CompressedSize default; the table is refused and no entry is
  // added.
  EXPECT_FALSE(ParseTable(reinterpret_cast<const uint8_t*>(declaring.data()),
                          static_cast<uint32_t>(declaring.size()), &entries));
  EXPECT_TRUE(entries.empty());
  // The escaped name must come back decoded, and the File inside Other must not become an entry.
  const std::string plain = "<Files><File Name=\"a&lt;\" Size=\"3\" CompressedSize=\"2\" mappedid=\"0123456789\"/>"
                            "<Other><File Name=\"nested\"/></Other></Files>";
  ASSERT_TRUE(ParseTable(reinterpret_cast<const uint8_t*>(plain.data()), static_cast<uint32_t>(plain.size()),
                         &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "a<");
  EXPECT_EQ(entries[0].size, 3);
  EXPECT_EQ(entries[0].compressedSize, 2);
  // Only the first 8 of the 10 mappedid characters are kept.
  EXPECT_EQ(entries[0].mappedId, "01234567");
}

// The cancel flag ends a read within a piece of the document.
TEST(XmlRead, ACancelEndsTheRead) {
  std::string document = "<Files>";
  // 200000 elements make the document large enough that a read stopped by the flag ends well short
  // of its end.
  for (int i = 0; i < 200000; ++i) document += "<File Name=\"f" + std::to_string(i) + "\"/>";
  document += "</Files>";
  std::atomic<uint8_t> cancel{0};
  int visited = 0;
  const XmlStream read = StreamXml(document, "test", false, [&](const CXmlElement&) {
    // The flag is set at the 1000th element; fewer than 2000 visits bounds how far the read may go
    // on after it.
    if (++visited == 1000) cancel = 1;
    return true;
  }, &cancel);
  EXPECT_EQ(read, XmlStream::Cancelled);
  EXPECT_LT(visited, 2000);
  // The flag is left set, so a later read with it is cancelled as well.
  EXPECT_EQ(StreamXml(document, "test", false, [](const CXmlElement&) { return true; }, &cancel),
            XmlStream::Cancelled);
}

}  // namespace
