// The signed patch info, the check list, the file marks they prune, and the
// download of both from nginx.
#include <cstdint>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/FileFingerprint.h"
#include "archive/TableCipher.h"
#include "meta/Manifest.h"
#include "meta/PatchInfo.h"
#include "meta/PatchInfoDoc.h"
#include "meta/Signature.h"
#include "net/Download.h"
#include "net/HttpSession.h"
#include "platform/Errors.h"
#include "platform/Registry.h"
#include "platform/RegistryKey.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSettings.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Test-only private key read from the source tree for every signature here.
std::string TestPrivateKey() {
  return ReadFile(OSTREND_SOURCE_DIR "/tests/keys/TEST-ONLY-private.pk8.der");
}

// Builds a byte string from literal values, zeros included, for writing the signed message out.
std::string Bytes(std::initializer_list<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// Signs with the patch info's scheme (SignMessageWithKey, not the manifest's) and encodes the
// result as the Base64 text a Sign attribute holds.
std::string SignBase64(const std::string& message) {
  std::string signature;
  EXPECT_TRUE(SignMessageWithKey(message, TestPrivateKey(), &signature));
  return EncodeBase64(signature);
}

// Edits only the first occurrence and records a failure when from is missing, so no case passes by
// editing nothing.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Two entries (an archive with every field set and a plain file) and the
// revisions 7 and 300. "$SIGN" stands for the signature.
const char kDocument[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Patchinfo>
  <Files>
    <File Name="Data\Script.vek" Checksum="1a2b3c4d" Size="70000" FileTime="10200" ChecksumSize="300" ChecksumCount="5"/>
    <File Name="q5.exe" Checksum="abc" Size="12" FileTime="0" ChecksumSize="0" ChecksumCount="0"/>
  </Files>
  <Revisions>
    <Packing Revision="7"/>
    <Client Revision="300"/>
  </Revisions>
  <Signature Sign="$SIGN"/>
</Patchinfo>
)";

// The message of kDocument, written out byte by byte.
const std::string kMessage =
    "data\\script.vek" + Bytes({0x70, 0x11, 0x01}) + Bytes({0x4d, 0x3c, 0x2b, 0x1a}) +
    Bytes({0x00, 0x02, 0x01}) + Bytes({0x2c, 0x01}) + Bytes({0x05}) +  //
    "q5.exe" + Bytes({0x0c}) + Bytes({0xbc, 0x0a}) +                  //
    Bytes({0x07}) + Bytes({0x2c, 0x01});

// kMessage traced: each name lower-cased, then each non-zero number in minimal little-endian bytes
// in the order Size, Checksum, FileTime, ChecksumSize, ChecksumCount; e.g. 70000 = 0x11170 gives
// 70 11 01 and 300 = 0x12c gives 2c 01, while q5.exe's zero fields add nothing. The revisions 7
// and 300 close it.
std::string SignedDocument() { return Replaced(kDocument, "$SIGN", SignBase64(kMessage)); }

}  // namespace

// Each value is written low byte first with its high zero bytes dropped, so 0 adds nothing,
// 0x10200 gives 00 02 01 and 0x01000000 keeps its three low zeros.
TEST(SignedMessage, MinimalLittleEndianBytes) {
  struct Case {
    uint32_t value;
    std::string bytes;
  } cases[] = {
      {0, ""},
      {1, Bytes({0x01})},
      {0x10200, Bytes({0x00, 0x02, 0x01})},
      {0xFFFFFFFF, Bytes({0xff, 0xff, 0xff, 0xff})},
      {0x01000000, Bytes({0x00, 0x00, 0x00, 0x01})},
  };
  for (const Case& c : cases) {
    std::string message = "x";
    AppendMinimalBytes(message, c.value);
    EXPECT_EQ(message, "x" + c.bytes) << c.value;
  }
  // A file whose numbers are all 0 contributes its name alone.
  std::string message;
  AppendFileEntry(message, "a\\b.dat", FileFingerprint{});
  EXPECT_EQ(message, "a\\b.dat");
}

TEST(SignedMessage, Base64SkipsBlanksAndLineBreaks) {
  const std::string bytes = Bytes({0x00, 0xff, 0x10, 0x80, 0x7f, 0x41, 0x42});
  const std::string text = EncodeBase64(bytes);
  EXPECT_EQ(text.find_first_of(" \r\n"), std::string::npos);
  std::string spread;
  // After every character comes a blank, or at every third index (i % 3 == 0, starting with the
  // first) a CR, LF and tab; the decoder skips them all.
  for (size_t i = 0; i < text.size(); ++i) spread += text.substr(i, 1) + (i % 3 ? " " : "\r\n\t");
  EXPECT_EQ(DecodeBase64(spread), bytes);
}

// Every case edits the signed document; it verifies exactly when the edit
// leaves the message unchanged.
TEST(PatchInfoSignature, EditsThatDoAndDoNotChangeTheMessage) {
  OSTREND_SKIP_WITHOUT_TEST_SETTINGS(testsupport::kNeedsTestKey);
  const std::string base = SignedDocument();
  const std::string first =
      R"(<File Name="Data\Script.vek" Checksum="1a2b3c4d" Size="70000" FileTime="10200" ChecksumSize="300" ChecksumCount="5"/>)";
  const std::string second =
      R"(<File Name="q5.exe" Checksum="abc" Size="12" FileTime="0" ChecksumSize="0" ChecksumCount="0"/>)";
  const std::string revisions = R"(<Revisions>
    <Packing Revision="7"/>
    <Client Revision="300"/>
  </Revisions>)";
  const size_t signAt = base.find("<Signature");
  // The whole Signature element, from its start to its closing "/>", so cases can move or split
  // it.
  const std::string signature = base.substr(signAt, base.find("/>", signAt) + 2 - signAt);
  const std::string sign = SignBase64(kMessage);
  // Builds an edit that replaces the first from with to in whatever document it is given.
  auto replace = [](std::string from, std::string to) {
    return [from, to](const std::string& doc) { return Replaced(doc, from, to); };
  };
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> edit;
    bool verifies;
  } cases[] = {
      {"unchanged", [](const std::string& doc) { return doc; }, true},
      {"name in other letter case", replace("Data\\Script.vek", "DATA\\SCRIPT.VEK"), true},
      {"hex with 0x and capitals", replace("\"1a2b3c4d\"", "\"0x1A2B3C4D\""), true},
      {"decimal with zeros, sign and blank", replace("\"70000\"", "\" +0070000\""), true},
      {"reading stops at a letter", replace("Size=\"12\"", "Size=\"12kb\""), true},
      {"zero fields omitted",
       replace(" FileTime=\"0\" ChecksumSize=\"0\" ChecksumCount=\"0\"", ""), true},
      {"attributes reordered",
       replace(second, R"(<File ChecksumCount="0" Size="12" Checksum="abc" Name="q5.exe"/>)"), true},
      {"white space removed",
       [](std::string doc) {
         // Drops the text from each '>' that ends a line up to the next '<', so the loop ends once
         // no '>' is followed by a newline.
         for (size_t at; (at = doc.find(">\n")) != std::string::npos;) {
           const size_t next = doc.find('<', at);
           doc.erase(at + 1, next - at - 1);
         }
         return doc;
       },
       true},
      {"unknown elements, attributes and comments",
       [&](const std::string& doc) {
         // An unknown attribute on Files, unknown elements, a comment and an element with text:
         // none of these is in the signed message.
         std::string edited = Replaced(doc, "<Files>", "<Files Kind=\"all\"><Folder/><!-- c -->");
         edited = Replaced(edited, "Size=\"12\"", "Size=\"12\" Owner=\"me\"");
         return Replaced(edited, "<Revisions>", "<Notes>text</Notes><Revisions>");
       },
       true},
      {"revision with leading zeros", replace("\"300\"/>", "\"0300\"/>"), true},
      {"revisions moved first",
       [&](const std::string& doc) {
         // The Revisions element moved before Files still verifies: the message orders files then
         // revisions wherever the elements stand.
         return Replaced(Replaced(doc, revisions, ""), "<Files>", revisions + "<Files>");
       },
       true},
      {"signature moved first",
       [&](const std::string& doc) {
         return Replaced(Replaced(doc, signature, ""), "<Files>", signature + "<Files>");
       },
       true},
      {"signature split over two elements",
       [&](const std::string& doc) {
         // The Sign text split at its hundredth character over two Signature elements; the parts
         // are joined in document order.
         return Replaced(doc, signature,
                         "<Signature Sign=\"" + sign.substr(0, 100) + "\"/><Signature Sign=\"" +
                             sign.substr(100) + "\"/>");
       },
       true},
      {"signature with line breaks and blanks",
       [&](const std::string& doc) {
         std::string spread;
         // &#10; is a character reference for a line feed inside the attribute value; with the
         // blanks it is skipped by the Base64 decoding.
         for (size_t i = 0; i < sign.size(); i += 32) spread += sign.substr(i, 32) + "&#10;  ";
         return Replaced(doc, sign, spread);
       },
       true},
      {"a name byte", replace("Data\\Script.vek", "Data\\Script.vel"), false},
      {"a name separator", replace("Data\\Script.vek", "Data/Script.vek"), false},
      {"checksum", replace("\"1a2b3c4d\"", "\"1a2b3c4e\""), false},
      {"size", replace("\"70000\"", "\"70001\""), false},
      {"file time", replace("\"10200\"", "\"10201\""), false},
      {"table size", replace("\"300\" Checksum", "\"301\" Checksum"), false},
      {"entry count", replace("\"5\"", "\"6\""), false},
      {"plain file checksum", replace("\"abc\"", "\"abd\""), false},
      {"packing revision", replace("\"7\"", "\"8\""), false},
      {"client revision", replace("\"300\"/>", "\"301\"/>"), false},
      {"entries swapped",
       [&](const std::string& doc) {
         // Swaps the two File elements through the placeholder "#1"; entry order is part of the
         // message, so this fails.
         return Replaced(Replaced(Replaced(doc, first, "#1"), second, first), "#1", second);
       },
       false},
      {"an entry named in other case is no entry", replace("<File Name=\"q5", "<file Name=\"q5"), false},
      {"a signature without Sign",
       replace("</Patchinfo>", "<Signature Signed=\"x\"/></Patchinfo>"), false},
      {"an empty Sign", replace("</Patchinfo>", "<Signature Sign=\"\"/></Patchinfo>"), false},
      {"truncated signature", replace(sign, sign.substr(0, sign.size() - 4)), false},
      {"root in lower case",
       [](const std::string& doc) {
         return Replaced(Replaced(doc, "<Patchinfo>", "<patchinfo>"), "</Patchinfo>", "</patchinfo>");
       },
       false},
      {"not XML", replace("</Patchinfo>", ""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PatchInfo info;
    // An earlier entry: a verified document replaces the whole map, a refused one leaves it as it
    // was.
    info.files["earlier"] = FileFingerprint{};
    const bool verified = ParsePatchInfo(c.edit(base), CompiledPublicKey(), info);
    EXPECT_EQ(verified, c.verifies);
    if (verified) {
      ASSERT_EQ(info.files.size(), 2u);
      // FileFingerprint fields in the order checksum, size, FileTime, ChecksumSize, ChecksumCount,
      // then one field these documents leave at 0.
      FileFingerprint archive{0x1a2b3c4d, 70000, 0x10200, 300, 5, 0};
      // The name is stored lower-cased, as the message spells it.
      EXPECT_EQ(info.files["data\\script.vek"], archive);
      EXPECT_EQ(info.files["q5.exe"], (FileFingerprint{0xabc, 12, 0, 0, 0, 0}));
    } else {
      // Nothing of a refused document is kept.
      EXPECT_EQ(info.files.size(), 1u);
      EXPECT_EQ(info.files.count("earlier"), 1u);
    }
  }
}

TEST(PatchInfoSignature, RefusedEvenWhenSignedCorrectly) {
  OSTREND_SKIP_WITHOUT_TEST_SETTINGS(testsupport::kNeedsTestKey);
  // Builds a minimal document whose signature covers the message given, so each case below is
  // signed correctly and only the values themselves can be refused.
  auto signedDoc = [](const std::string& files, uint32_t packing, uint32_t client,
                      const std::string& message) {
    return "<Patchinfo><Files>" + files + "</Files><Revisions><Packing Revision=\"" +
           std::to_string(packing) + "\"/><Client Revision=\"" + std::to_string(client) +
           "\"/></Revisions><Signature Sign=\"" + SignBase64(message) + "\"/></Patchinfo>";
  };
  const std::string one = "<File Name=\"a.dat\" Size=\"1\"/>";
  // "a.dat" and its size 1; the revisions follow as single bytes, and a zero revision adds no
  // byte.
  const std::string oneMessage = "a.dat" + Bytes({0x01});
  struct Case {
    const char* what;
    std::string document;
  } cases[] = {
      {"packing 0", signedDoc(one, 0, 3, oneMessage + Bytes({0x03}))},
      {"client 0", signedDoc(one, 3, 0, oneMessage + Bytes({0x03}))},
      {"no files", signedDoc("", 3, 3, Bytes({0x03, 0x03}))},
      {"a signature without Sign after a good one",
       Replaced(signedDoc(one, 3, 3, oneMessage + Bytes({0x03, 0x03})), "</Patchinfo>",
                "<Signature/></Patchinfo>")},
      {"name climbing out",
       signedDoc("<File Name=\"..\\evil.dll\" Size=\"1\"/>", 3, 3,
                 "..\\evil.dll" + Bytes({0x01, 0x03, 0x03}))},
      {"name through \".\"",
       signedDoc("<File Name=\"data\\.\\evil.dll\" Size=\"1\"/>", 3, 3,
                 "data\\.\\evil.dll" + Bytes({0x01, 0x03, 0x03}))},
      {"absolute name", signedDoc("<File Name=\"/etc/evil\" Size=\"1\"/>", 3, 3,
                                  "/etc/evil" + Bytes({0x01, 0x03, 0x03}))},
      // Names no system can hold, or that the patcher keeps for its own files
      // (platform/FileNames.h has them all).
      {"device name", signedDoc("<File Name=\"data\\con.txt\" Size=\"1\"/>", 3, 3,
                                "data\\con.txt" + Bytes({0x01, 0x03, 0x03}))},
      {"a partial's name", signedDoc("<File Name=\"a.dat.part\" Size=\"1\"/>", 3, 3,
                                     "a.dat.part" + Bytes({0x01, 0x03, 0x03}))},
      {"a stream's name", signedDoc("<File Name=\"a.dat:x\" Size=\"1\"/>", 3, 3,
                                    "a.dat:x" + Bytes({0x01, 0x03, 0x03}))},
      {"trailing blank", signedDoc("<File Name=\"a.dat \" Size=\"1\"/>", 3, 3,
                                   "a.dat " + Bytes({0x01, 0x03, 0x03}))},
  };
  // The control: the same form with acceptable values verifies.
  PatchInfo good;
  ASSERT_TRUE(ParsePatchInfo(signedDoc(one, 3, 3, oneMessage + Bytes({0x03, 0x03})),
                             CompiledPublicKey(), good));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PatchInfo info;
    std::string why;
    EXPECT_FALSE(ParsePatchInfo(c.document, CompiledPublicKey(), info, nullptr, &why));
    // The reason is never the signature's, since every case is signed correctly, and nothing of
    // the document is kept.
    EXPECT_NE(why, "the signature does not verify");
    EXPECT_TRUE(info.files.empty());
  }
}

TEST(PatchInfoSignature, WrongKeyFails) {
  OSTREND_SKIP_WITHOUT_TEST_SETTINGS(testsupport::kNeedsTestKey);
  const std::string otherKey = ReadFile(OSTREND_SOURCE_DIR "/keys/publisher.der");
  // The size check shows the other key file was read, so the failure is the mismatch of keys.
  ASSERT_EQ(otherKey.size(), 420u);
  PatchInfo info;
  std::string failure;
  EXPECT_FALSE(ParsePatchInfo(SignedDocument(), otherKey, info, nullptr, &failure));
  EXPECT_EQ(failure, "the signature does not verify");
  // Bytes that form no key at all also fail.
  EXPECT_FALSE(ParsePatchInfo(SignedDocument(), "not a key", info));
  PatchRevisions revisions;
  // Passing a PatchRevisions receives the Packing and Client revisions of a verified document.
  EXPECT_TRUE(ParsePatchInfo(SignedDocument(), CompiledPublicKey(), info, &revisions));
  EXPECT_EQ(revisions.packing, 7u);
  EXPECT_EQ(revisions.client, 300u);
}

// A patch info too long to be downloaded is refused even when it is signed and
// well-formed, so the publisher (which reads its release back this way) never
// writes one.
TEST(PatchInfoSignature, LongerThanADownloadIsRefused) {
  OSTREND_SKIP_WITHOUT_TEST_SETTINGS(testsupport::kNeedsTestKey);
  // Padded after the root with comments of a megabyte, which the signature
  // does not cover, to exactly one byte more than a download may be.
  std::string document = SignedDocument();
  const std::string comment = "<!--" + std::string(1u << 20, 'c') + "-->\n";
  while (document.size() + comment.size() <= kMaxDocumentLength) document += comment;
  document.resize(kMaxDocumentLength + 1, ' ');
  PatchInfo info;
  std::string failure;
  EXPECT_FALSE(ParsePatchInfo(document, CompiledPublicKey(), info, nullptr, &failure));
  EXPECT_EQ(failure, "longer than a patch info may be");
  EXPECT_TRUE(info.files.empty());
  // Dropping one blank leaves exactly kMaxDocumentLength bytes, which still verifies: the limit is
  // inclusive.
  document.pop_back();
  EXPECT_TRUE(ParsePatchInfo(document, CompiledPublicKey(), info, nullptr, &failure)) << failure;
}

// Two entries that name the same file, however differently they spell it, make
// the whole document fail even though both are signed: the patcher could not
// tell which of the two the installation should hold.
TEST(PatchInfoSignature, NamesOfTheSameFileAreRefused) {
  // Both names are signed lower-cased, each with size and checksum as single bytes (1, 2 and 5,
  // 6), then revisions 1 and 1; the two File elements sit in separate Files elements, which are
  // both read.
  auto twoFiles = [](const std::string& first, const std::string& second) {
    std::string lowerFirst = first, lowerSecond = second;
    for (char& c : lowerFirst) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : lowerSecond) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string message = lowerFirst + Bytes({0x01, 0x02}) + lowerSecond + Bytes({0x05, 0x06}) +
                                Bytes({0x01, 0x01});
    return "<Patchinfo><Files><File Name=\"" + first + "\" Size=\"1\" Checksum=\"2\"/></Files>"
           "<Files><File Name=\"" + second + "\" Size=\"5\" Checksum=\"6\"/></Files>"
           "<Revisions><Packing Revision=\"1\"/><Client Revision=\"1\"/></Revisions>"
           "<Signature Sign=\"" + SignBase64(message) + "\"/></Patchinfo>";
  };
  struct Case {
    const char* first;
    const char* second;
  };
  // Letter case and the choice of '\\' or '/' as separator do not tell two files apart.
  const Case same[] = {
      {"a.dat", "a.dat"},
      {"a.dat", "A.dat"},
      {"data\\a.dat", "data/a.dat"},
      {"Data\\Sub\\A.DAT", "data/sub\\a.dat"},
  };
  for (const Case& c : same) {
    SCOPED_TRACE(std::string(c.first) + " and " + c.second);
    PatchInfo info;
    std::string why;
    // Both entries are signed, so the refusal comes from the names, and the reason says so.
    EXPECT_FALSE(ParsePatchInfo(twoFiles(c.first, c.second), CompiledPublicKey(), info, nullptr, &why));
    EXPECT_EQ(why, "two file names are the same file");
    EXPECT_TRUE(info.files.empty());
  }
  // Names of different files in the same form are read.
  const Case distinct[] = {
      {"a.dat", "b.dat"},
      {"a.dat", "data\\a.dat"},
      {"a.dat", "a.dat.bak"},
      {"data\\a.dat", "data2\\a.dat"},
  };
  // A shared last component, a longer name or another folder names another file; both entries are
  // kept.
  for (const Case& c : distinct) {
    SCOPED_TRACE(std::string(c.first) + " and " + c.second);
    PatchInfo info;
    EXPECT_TRUE(ParsePatchInfo(twoFiles(c.first, c.second), CompiledPublicKey(), info));
    EXPECT_EQ(info.files.size(), 2u);
  }
}

TEST(CheckList, EntriesRootsAndFailures) {
  PatchInfo info;
  info.digests["kept.dll"] = "earlier";
  // The check list is unsigned; names and Sha values are taken from File elements under a Files
  // root only.
  ASSERT_TRUE(ParseCheckList(R"(<?xml version="1.0"?>
<Files>
  <File Name="a.dll" Sha="0123456789ABCDEF0123456789ABCDEF01234567"/>
  <File Name="a.dll" Sha="FFFF"/>
  <File Name="b.dll"/>
  <Other Name="c.dll" Sha="AAAA"/>
  <File Sha="BBBB" Name="kept.dll"/>
</Files>)", info));
  const CQ5SimpleEncryption scrambler;
  // Three digests: a.dll takes its first Sha and ignores the second listing, b.dll takes an empty
  // one for want of a Sha, Other is not a File, and kept.dll keeps the digest it had before.
  ASSERT_EQ(info.digests.size(), 3u);
  EXPECT_NE(info.digests["a.dll"], "0123456789ABCDEF0123456789ABCDEF01234567");
  // Digests are stored scrambled, not as the text read; Decode gives the text back.
  EXPECT_EQ(scrambler.Decode(info.digests["a.dll"]), "0123456789ABCDEF0123456789ABCDEF01234567");
  EXPECT_EQ(info.digests["b.dll"], "");
  EXPECT_EQ(info.digests["kept.dll"], "earlier");

  PatchInfo other;
  // Another root reads without error but adds nothing.
  EXPECT_TRUE(ParseCheckList("<List><File Name=\"a.dll\" Sha=\"AA\"/></List>", other));
  EXPECT_TRUE(other.digests.empty());
  // Text that is no XML, and an empty document, fail.
  EXPECT_FALSE(ParseCheckList("not xml", other));
  EXPECT_FALSE(ParseCheckList("", other));
}

// Only the digests of listed files are kept: an unsigned list of a great many
// entries costs no more than the signed patch info that lists the files.
TEST(CheckList, KeepsOnlyDigestsOfListedFiles) {
  // Only these three files are listed; the check list is matched against them.
  const FingerprintMap listed{{"data\\a.vek", {}}, {"data\\sub\\b.dll", {}}, {"q5.exe", {}}};
  std::string document = "<Files>";
  // A hundred thousand names that match no listed file, then the four candidates.
  for (int i = 0; i < 100000; ++i) document += "<File Name=\"x" + std::to_string(i) + ".vek\" Sha=\"AA\"/>";
  document += "<File Name=\"a.vek\" Sha=\"11\"/><File Name=\"b.dll\" Sha=\"22\"/>"
              "<File Name=\"A.vek\" Sha=\"44\"/><File Name=\"sub\\b.dll\" Sha=\"55\"/></Files>";
  PatchInfo info;
  ASSERT_TRUE(ParseCheckList(document, info, &listed));
  const CQ5SimpleEncryption scrambler;
  // a.vek and b.dll match the last component of a listed name and are kept; A.vek differs in
  // letter case, and sub\\b.dll, with its folder, is not kept either.
  ASSERT_EQ(info.digests.size(), 2u);
  EXPECT_EQ(scrambler.Decode(info.digests["a.vek"]), "11");
  EXPECT_EQ(scrambler.Decode(info.digests["b.dll"]), "22");
}

namespace {

class FileMarks : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture's members are set up first; SetUp only checks the store opened and creates the
    // marks key.
    ASSERT_TRUE(store);
    ASSERT_TRUE(key.Create(platform::kHkeyCurrentUser, "Software\\Test\\MARK_INVALID",
                           platform::kKeyAllAccess));
  }

  // Collects every value name of the key, enumerating by index until the registry reports anything
  // but success.
  std::set<std::string> Names(RegistryKey& of) {
    std::set<std::string> names;
    std::string name;
    for (uint32_t i = 0; platform::Reg().EnumValue(of.Handle(), i, &name) == platform::kErrorSuccess; ++i) {
      names.insert(name);
    }
    return names;
  }

  TempDir dir;
  // Members are initialised in declaration order: the temporary folder exists before the SQLite
  // store opens its database in it, and installed is then built from that store.
  std::unique_ptr<platform::Registry> store = platform::OpenSqliteRegistry(dir / "registry.db");
  platform::ScopedRegistry installed{*store};
  RegistryKey key;
};

}  // namespace

TEST_F(FileMarks, OnlyMarksNamedLikeAListedFileSurvive) {
  // Value names to prune: last components of listed files, another file, one in other letter case,
  // a folder's name and an unlisted DLL.
  for (const char* name : {"script.vek", "old.vek", "q5.exe", "Q5.EXE", "data", "x.dll"}) {
    ASSERT_TRUE(key.WriteDword(name, 1, false));
  }
  PatchInfo info;
  info.files["data\\script.vek"] = {};
  info.files["q5.exe"] = {};
  info.files["data\\sub\\q5.exe"] = {};
  // A mark survives only when its name equals, letter case included, the last component of a
  // listed file: script.vek and q5.exe stay, Q5.EXE, data, old.vek and x.dll go.
  PruneFileMarks(info, key);
  EXPECT_EQ(Names(key), (std::set<std::string>{"q5.exe", "script.vek"}));

  RegistryKey closed;
  PruneFileMarks(info, closed);  // a closed key: nothing to do
}

namespace {

// A release on nginx, fetched through a session connected to it.
class FetchPatchInfoTest : public FileMarks {
 protected:
  void SetUp() override {
    OSTREND_SKIP_WITHOUT_TEST_SETTINGS(testsupport::kNeedsTestKey);
    FileMarks::SetUp();
    ASSERT_TRUE(invalidMarksKey.Create(platform::kHkeyCurrentUser, "Software\\Test\\A", kMarksAccess));
    ASSERT_TRUE(cacheMarksKey.Create(platform::kHkeyCurrentUser, "Software\\Test\\B", kMarksAccess));
    // Marks before the fetch: script.vek names a listed file, gone.vek and gone.ogg name none.
    ASSERT_TRUE(invalidMarksKey.WriteDword("script.vek", 1, false));
    ASSERT_TRUE(invalidMarksKey.WriteDword("gone.vek", 1, false));
    ASSERT_TRUE(cacheMarksKey.WriteString("gone.ogg", "x", false));
    // Documents are written before nginx starts on the folder, and the session connects last.
    Serve(kCheckListName, "<Files><File Name=\"script.vek\" Sha=\"ABCD\"/></Files>");
    Serve(kPatchInfoName, SignedDocument());
    server = std::make_unique<testsupport::NginxServer>(root.Path());
    ASSERT_TRUE(server->Ok()) << server->Error();
    ASSERT_TRUE(session.Open("OSTREND_PATCHER"));
    ASSERT_TRUE(session.Connect("127.0.0.1", server->Port()));
  }
  // The mark keys are closed before the fixture's members, the store among them, are destroyed.
  void TearDown() override {
    invalidMarksKey.Close();
    cacheMarksKey.Close();
  }

  void Serve(const std::string& name, const std::string& body) {
    ASSERT_TRUE(WriteFile(root / ("patch/" + name), body));
  }

  // Every fetch uses the same connected session and reads both documents below /patch/.
  bool Fetch(PatchInfo& info) { return FetchPatchInfo(info, session, "/patch/", invalidMarksKey, cacheMarksKey); }

  // Query and set values, as the option store opens its mark keys.
  static constexpr uint32_t kMarksAccess = platform::kKeyQueryValue | platform::kKeySetValue;
  RegistryKey invalidMarksKey;
  RegistryKey cacheMarksKey;
  TempDir root;
  std::unique_ptr<testsupport::NginxServer> server;
  KHttpSession session;
};

}  // namespace

TEST_F(FetchPatchInfoTest, VerifiedReleaseIsReadAndPrunesTheMarks) {
  PatchInfo info;
  ASSERT_TRUE(Fetch(info));
  EXPECT_EQ(info.files.size(), 2u);
  // The check list's digest is kept scrambled, keyed by its name as written.
  EXPECT_EQ(CQ5SimpleEncryption().Decode(info.digests["script.vek"]), "ABCD");
  // Pruning leaves the mark of the listed file and drops gone.vek; the cache mark gone.ogg is
  // dropped too.
  EXPECT_EQ(Names(invalidMarksKey), std::set<std::string>{"script.vek"});
  EXPECT_TRUE(Names(cacheMarksKey).empty());
}

// A failed attempt changes neither the patch info nor the marks, whichever
// document fails.
TEST_F(FetchPatchInfoTest, FailedAttemptsLeaveEverythingAsItWas) {
  PatchInfo previous;
  previous.files["earlier.dat"] = {};
  previous.digests["earlier.dll"] = "x";
  const std::string good = SignedDocument();
  struct Case {
    const char* what;
    std::string checkList;
    std::string patchInfo;
  } cases[] = {
      {"bad signature", "<Files><File Name=\"new.dll\" Sha=\"AB\"/></Files>",
       Replaced(good, "\"12\"", "\"13\"")},
      {"check list not XML", "<Files>", good},
      {"patch info missing", "<Files/>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Serve(kCheckListName, c.checkList);
    if (c.patchInfo.empty()) {
      // Deleting the patch info makes the server answer not found for it.
      std::remove((root / ("patch/" + std::string(kPatchInfoName))).c_str());
    } else {
      Serve(kPatchInfoName, c.patchInfo);
    }
    // Each case starts from the previous result, one file and one digest, and must find it
    // unchanged.
    PatchInfo info = previous;
    EXPECT_FALSE(Fetch(info));
    EXPECT_EQ(info.files.size(), 1u);
    EXPECT_EQ(info.digests, previous.digests);
    // The marks are left as SetUp wrote them, gone.vek included.
    EXPECT_EQ(Names(invalidMarksKey), (std::set<std::string>{"gone.vek", "script.vek"}));
    // The request is closed between cases, so each fetch starts on the session afresh.
    session.CloseRequest();
  }
  // A check list of another root adds nothing, and the patch info still counts.
  Serve(kCheckListName, "<List/>");
  Serve(kPatchInfoName, good);
  PatchInfo info;
  ASSERT_TRUE(Fetch(info));
  EXPECT_TRUE(info.digests.empty());
  EXPECT_EQ(info.files.size(), 2u);
}

// Where a verified manifest judges the release the check list's SHA-1s are
// never kept (a large release would hold them beside the manifest's digests),
// but the check list is still read and refused when it is not XML; without a
// verified manifest they are kept as before.
TEST_F(FetchPatchInfoTest, AVerifiedManifestLeavesTheCheckListDigestsOut) {
  const std::string manifest =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Manifest Serial=\"1765603200\">\n"
      "  <Revisions Packing=\"7\" Client=\"300\"/>\n  <Files>\n"
      "    <File Name=\"data\\script.vek\" Size=\"70000\" Sha256=\"" + std::string(64, 'a') + "\"/>\n"
      "    <File Name=\"q5.exe\" Size=\"12\" Sha256=\"" + std::string(64, 'b') + "\"/>\n"
      "  </Files>\n</Manifest>\n";
  std::string signature;
  ASSERT_TRUE(SignManifest(manifest, TestPrivateKey(), &signature));
  // The same fetch as Fetch(), but with a ManifestStep to receive the verdict and a note.
  const auto fetch = [this](PatchInfo& info, ManifestStep& step) {
    return FetchPatchInfo(info, session, "/patch/", invalidMarksKey, cacheMarksKey, &step);
  };
  {
    SCOPED_TRACE("no manifest");
    PatchInfo info;
    ManifestStep step;
    ASSERT_TRUE(fetch(info, step)) << step.note;
    // With no manifest on the server the verdict is NoStrongDigests and the check list's digest is
    // kept.
    EXPECT_EQ(step.verdict, ManifestVerdict::NoStrongDigests);
    EXPECT_EQ(CQ5SimpleEncryption().Decode(info.digests["script.vek"]), "ABCD");
  }
  // The manifest agrees with SignedDocument(): same names, sizes and revisions.
  Serve(kManifestName, manifest);
  Serve(kManifestSignatureName, signature);
  {
    SCOPED_TRACE("a verified manifest");
    PatchInfo info;
    ManifestStep step;
    ASSERT_TRUE(fetch(info, step)) << step.note;
    EXPECT_EQ(step.verdict, ManifestVerdict::Verified);
    EXPECT_EQ(info.files.size(), 2u);
    EXPECT_TRUE(info.digests.empty());
  }
  {
    SCOPED_TRACE("a verified manifest and a check list that is not XML");
    Serve(kCheckListName, "<Files>");
    PatchInfo info;
    ManifestStep step;
    EXPECT_FALSE(fetch(info, step));
    // The failure leaves the freshly made info without files.
    EXPECT_TRUE(info.files.empty());
  }
}

// The documents' external DTD is never fetched, and a document that declares
// anything is refused before anything it declares is used.
TEST_F(FetchPatchInfoTest, DocumentsLoadAndDeclareNothing) {
  // Absolute address of the served folder, for the DTD and entity references below.
  const std::string base = "http://127.0.0.1:" + std::to_string(server->Port()) + "/patch/";
  Serve("outside.dtd", "<!ENTITY sha \"FROMDTD\">");
  Serve("outside.txt", "outside");
  // Only an external DTD is named; the document declares nothing itself and reads, and its Sha is
  // taken as written.
  Serve(kCheckListName, "<?xml version=\"1.0\"?>\n<!DOCTYPE Files SYSTEM \"" + base +
                            "outside.dtd\">\n<Files><File Name=\"script.vek\" Sha=\"AB\"/></Files>");
  PatchInfo info;
  ASSERT_TRUE(Fetch(info));
  EXPECT_EQ(CQ5SimpleEncryption().Decode(info.digests["script.vek"]), "AB");

  // An internal subset declaring an external entity, used in the File element: refused.
  Serve(kCheckListName, "<!DOCTYPE Files [ <!ENTITY text SYSTEM \"" + base +
                            "outside.txt\"> ]>\n<Files><File Name=\"script.vek\" Sha=\"AB\">&text;</File></Files>");
  // The fetch fails as a whole, not only the check list.
  EXPECT_FALSE(Fetch(info));
  Serve(kCheckListName, "<Files/>");
  // Signed as it stands: the declaration is outside the signed message.
  Serve(kPatchInfoName, Replaced(SignedDocument(), "<Patchinfo>",
                                 "<!DOCTYPE Patchinfo [<!ENTITY e \"q5.exe\">]>\n<Patchinfo>"));
  EXPECT_FALSE(Fetch(info));
  // Whatever was fetched, the logged requests never ask for either outside file.
  for (const testsupport::LoggedRequest& request : server->Requests(6)) {
    EXPECT_EQ(request.uri.find("outside"), std::string::npos) << request.uri;
  }
}
