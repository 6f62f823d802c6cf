// The release manifest: its signature over the exact bytes, its strict
// reading, its agreement with the patch info, the decision on one attempt, and
// its download from nginx.
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "archive/FileFingerprint.h"
#include "archive/StrongDigest.h"
#include "meta/Manifest.h"
#include "meta/PatchInfoDoc.h"
#include "meta/Signature.h"
#include "net/HttpSession.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Sixty-four hex digits, the length a Sha256 attribute needs; kSha2 mixes capitals and small
// letters, and the reading test expects HexText to give it back in small letters only.
const std::string kSha1 = std::string(64, 'a');
const std::string kSha2 = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";

// Test-only keys from the source tree: the private one signs every document here, the public one
// verifies it.
std::string PrivateKey() { return ReadFile(OSTREND_SOURCE_DIR "/tests/keys/TEST-ONLY-private.pk8.der"); }
std::string PublicKey() { return ReadFile(OSTREND_SOURCE_DIR "/tests/keys/TEST-ONLY-public.der"); }

// Edits only the first occurrence and records a test failure when from is absent, so a case whose
// edit matched nothing cannot pass by accident.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Two files and the revisions 7 and 300, serial 1765603200.
std::string Document() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Manifest Serial=\"1765603200\">\n"
         "  <Revisions Packing=\"7\" Client=\"300\"/>\n  <Files>\n"
         "    <File Name=\"data\\script.vek\" Size=\"70000\" Sha256=\"" + kSha1 + "\"/>\n"
         "    <File Name=\"q5.exe\" Size=\"12\" Sha256=\"" + kSha2 + "\"/>\n"
         "  </Files>\n</Manifest>\n";
}

// Signs the exact bytes with the manifest's scheme; a failed signing fails the test and yields an
// empty signature.
std::string Sign(const std::string& document) {
  std::string signature;
  EXPECT_TRUE(SignManifest(document, PrivateKey(), &signature));
  return signature;
}

// The patch info that Document() agrees with.
FingerprintMap Files() {
  // Only names and sizes are set, since agreement with a manifest looks at names, sizes and
  // revisions; the checksum case below shows other fields count for nothing.
  FingerprintMap files;
  files["data\\script.vek"].size = 70000;
  files["q5.exe"].size = 12;
  return files;
}
// Packing 7 and client 300, as in Document()'s Revisions element.
const PatchRevisions kRevisions{7, 300};

}  // namespace

// A document reads only under the signature made over its exact bytes; the reading then fills
// every field and agrees with Files() and kRevisions.
TEST(ManifestDocument, ReadOnlyWhenSignedAsItStands) {
  const std::string document = Document();
  ReleaseManifest manifest;
  std::string why;
  ASSERT_TRUE(ReadManifest(document, Sign(document), PublicKey(), &manifest, &why)) << why;
  EXPECT_TRUE(manifest.present);
  EXPECT_EQ(manifest.serial, 1765603200u);
  EXPECT_EQ(manifest.revisions.packing, 7u);
  EXPECT_EQ(manifest.revisions.client, 300u);
  EXPECT_EQ(manifest.sizes, (std::map<std::string, int32_t>{{"data\\script.vek", 70000}, {"q5.exe", 12}}));
  EXPECT_EQ(HexText(manifest.digests["q5.exe"]), "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
  EXPECT_TRUE(ManifestAgrees(manifest, Files(), kRevisions, &why)) << why;

  std::string pkcs1;  // the patch info's scheme, same key, same bytes
  ASSERT_TRUE(SignMessageWithKey(document, PrivateKey(), &pkcs1));
  struct Case {
    const char* what;
    std::string document;
    std::string signature;
  } cases[] = {
      {"a digit of a digest changed after signing", Replaced(document, "aaaa", "aaab"), Sign(document)},
      {"a blank added after signing", document + " ", Sign(document)},
      {"the patch info's signature scheme", document, pkcs1},
      {"a byte appended to the signature", document, Sign(document) + "x"},
      {"the signature cut short", document, Sign(document).substr(1)},
      {"no signature", document, ""},
      {"another document's signature", document, Sign(Replaced(document, "\"12\"", "\"13\""))},
  };
  // Every case must fail with the same signature reason, whether the document, the signature or
  // the scheme is wrong, so the reason never comes from the reading.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Serial 99 marks an output that must come back untouched: a refusal changes no field and
    // leaves present false.
    ReleaseManifest untouched;
    untouched.serial = 99;
    EXPECT_FALSE(ReadManifest(c.document, c.signature, PublicKey(), &untouched, &why));
    EXPECT_EQ(why, "the manifest's signature does not verify");
    EXPECT_EQ(untouched.serial, 99u);
    EXPECT_FALSE(untouched.present);
  }
}

// Signed documents that are still refused: the reading is strict, so a
// publisher's mistake shows up in verify rather than in the field.
TEST(ManifestDocument, SignedButMalformedIsRefused) {
  const std::string good = Document();
  // An internal DTD declaring an entity the document never uses: any document type is refused.
  const std::string entity =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE Manifest [<!ENTITY n \"q5.exe\">]>\n" +
      good.substr(good.find("<Manifest"));
  struct Case {
    std::string document;
    std::string why;  // found in the reason
  } cases[] = {
      {Replaced(Replaced(good, "<Manifest ", "<manifest "), "</Manifest>", "</manifest>"), "root"},
      {entity, "document type"},
      {"<Manifest", "well-formed"},
      {Replaced(good, "1765603200", "-1"), "serial"},
      {Replaced(good, "1765603200", " 5"), "serial"},
      {Replaced(good, "1765603200", "18446744073709551616"), "serial"},
      {Replaced(good, "Serial=\"1765603200\"", "Serial=\"1\" Serial=\"2\""), "well-formed"},
      {Replaced(good, "Serial=\"1765603200\"", ""), "serial"},
      {Replaced(good, "Packing=\"7\"", "Packing=\"0\""), "revisions"},
      {Replaced(good, "Client=\"300\"", "Client=\"4294967296\""), "revisions"},
      {Replaced(good, "  <Revisions Packing=\"7\" Client=\"300\"/>\n", ""), "no Revisions"},
      {Replaced(good, "</Files>", "</Files><Revisions Packing=\"7\" Client=\"300\"/>"), "two Revisions"},
      {Replaced(good, "Name=\"q5.exe\"", "Name=\"data\\script.vek\""), "listed twice"},
      {Replaced(good, "Name=\"q5.exe\"", "Name=\"\""), "no name"},
      {Replaced(good, "Size=\"12\"", "Size=\"-12\""), "size"},
      {Replaced(good, "Size=\"12\"", "Size=\"0x0c\""), "size"},
      {Replaced(good, "Size=\"12\"", "Size=\"2147483648\""), "size"},
      {Replaced(good, kSha1, kSha1.substr(1)), "SHA-256"},
      {Replaced(good, kSha1, "g" + kSha1.substr(1)), "SHA-256"},
      {Replaced(good, " Sha256=\"" + kSha2 + "\"", ""), "SHA-256"},
      {Replaced(good, "<Files>", "<List>").replace(good.find("</Files>") - 1, 8, "</List>"), "no files"},
  };
  // Each document is signed as it stands, so only the strict reading can refuse it, and the reason
  // must contain the case's word.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    ReleaseManifest manifest;
    std::string why;
    EXPECT_FALSE(ReadManifest(c.document, Sign(c.document), PublicKey(), &manifest, &why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_FALSE(manifest.present);
  }

  // Unknown elements and attributes are room for later versions.
  const std::string extended = Replaced(Replaced(good, "<Files>", "<Notes Text=\"x\"/><Files>"),
                                        "Size=\"12\"", "Size=\"12\" Mode=\"755\"");
  ReleaseManifest manifest;
  std::string why;
  EXPECT_TRUE(ReadManifest(extended, Sign(extended), PublicKey(), &manifest, &why)) << why;
  // Escaped characters in names read back as themselves.
  const std::string escaped = Replaced(good, "Name=\"q5.exe\"", "Name=\"a&amp;&lt;&quot;&#65;.exe\"");
  ASSERT_TRUE(ReadManifest(escaped, Sign(escaped), PublicKey(), &manifest, &why)) << why;
  // &amp;, &lt;, &quot; and &#65; read back as &, <, the quote and A, so the key is the decoded
  // name.
  EXPECT_EQ(manifest.sizes.count("a&<\"A.exe"), 1u);

  // Deltas: bounded and strict like the rest.
  const std::string kBase = std::string(64, 'b');
  // Turns q5.exe's self-closing File element into one holding a single Delta with the given
  // attributes.
  const auto withDelta = [&](const std::string& attributes) {
    return Replaced(good, "Sha256=\"" + kSha2 + "\"/>",
                    "Sha256=\"" + kSha2 + "\"><Delta " + attributes + "/></File>");
  };
  // A delta the reading accepts; each case below spoils one attribute of it, or repeats it under
  // the same base.
  const std::string delta = "Name=\"_deltas\\x.zst\" Size=\"5\" Checksum=\"1a2b3c4d\" Sha256=\"" + kSha1 +
                            "\" BaseSize=\"10\" BaseSha256=\"" + kBase + "\"";
  struct DeltaCase {
    std::string document;
    std::string why;
  } deltaCases[] = {
      {withDelta(Replaced(delta, "_deltas\\x.zst", "q5.exe")), "no valid name"},
      {withDelta(Replaced(delta, "_deltas\\x.zst", "_deltas\\..\\q5.exe")), "no valid name"},
      {withDelta(Replaced(delta, "_deltas\\x.zst", "_deltas\\X.zst")), "no valid name"},
      {withDelta(Replaced(delta, "_deltas\\x.zst", "_deltas\\")), "no valid name"},
      {withDelta(Replaced(delta, "Size=\"5\"", "Size=\"2147483648\"")), "a delta's size"},
      {withDelta(Replaced(delta, "BaseSize=\"10\"", "")), "a delta's size"},
      {withDelta(Replaced(delta, "1a2b3c4d", "1a2b3c4d5")), "a delta's size"},
      {withDelta(Replaced(delta, kBase, kBase.substr(2))), "a delta's size"},
      {withDelta(delta + "/><Delta " + delta), "two deltas from one base"},
  };
  for (const DeltaCase& c : deltaCases) {
    SCOPED_TRACE(c.document);
    ReleaseManifest manifest;
    std::string why;
    EXPECT_FALSE(ReadManifest(c.document, Sign(c.document), PublicKey(), &manifest, &why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  std::string many;
  // kMaxDeltasPerFile + 1 deltas, each with its own base: the last two hex digits are "0" or "1"
  // and then i % 16, so i = 17 gives a base ending in "11". Distinct bases make the count, not a
  // repeated base, the reason.
  for (size_t i = 0; i <= kMaxDeltasPerFile; ++i) {
    many += "<Delta " + Replaced(delta, kBase, std::string(62, 'b') + (i < 16 ? "0" : "1") + "0123456789abcdef"[i % 16]) + "/>";
  }
  const std::string tooMany = Replaced(good, "Sha256=\"" + kSha2 + "\"/>", "Sha256=\"" + kSha2 + "\">" + many + "</File>");
  EXPECT_FALSE(ReadManifest(tooMany, Sign(tooMany), PublicKey(), &manifest, &why));
  EXPECT_NE(why.find("more than"), std::string::npos) << why;

  // Too long: refused before the signature is even checked.
  const std::string huge = good + std::string(kMaxManifestLength, ' ');
  EXPECT_FALSE(ReadManifest(huge, "", PublicKey(), &manifest, &why));
  EXPECT_EQ(why, "the manifest is too long");
}

// A file's deltas read back by their base; a manifest without any reads as
// before, and what a delta element holds beyond what is known is skipped.
TEST(ManifestDocument, DeltasReadBackByTheirBase) {
  const std::string kBase = std::string(64, 'b');
  // The Level attribute and the Later element are unknown to the reading and skipped.
  const std::string document = Replaced(
      Document(), "Sha256=\"" + kSha2 + "\"/>",
      "Sha256=\"" + kSha2 + "\">\n      <Delta Name=\"_deltas\\b-1.zst\" Size=\"5\" Checksum=\"a0b\" Sha256=\"" + kSha1 +
          "\" BaseSize=\"10\" BaseSha256=\"" + kBase + "\" Level=\"19\"><Later/></Delta>\n    </File>");
  ReleaseManifest manifest;
  std::string why;
  ASSERT_TRUE(ReadManifest(document, Sign(document), PublicKey(), &manifest, &why)) << why;
  EXPECT_TRUE(ManifestAgrees(manifest, Files(), kRevisions, &why)) << why;
  std::string base;
  // FindDelta takes the base's digest as raw bytes, so the hex text is converted first.
  ASSERT_TRUE(ParseHexText(kBase, &base));
  // A delta is found by the target name, the base's digest and the base's size together.
  const FileDelta* delta = FindDelta(manifest.deltas, "q5.exe", base, 10);
  ASSERT_NE(delta, nullptr);
  EXPECT_EQ(delta->name, "_deltas\\b-1.zst");
  EXPECT_EQ(delta->size, 5);
  // Checksum "a0b" is read as hexadecimal, 0xa0b.
  EXPECT_EQ(delta->checksum, 0xa0bu);
  EXPECT_EQ(HexText(delta->sha256), kSha1);
  // Any other base size or file name finds nothing.
  EXPECT_EQ(FindDelta(manifest.deltas, "q5.exe", base, 11), nullptr);
  EXPECT_EQ(FindDelta(manifest.deltas, "data\\script.vek", base, 10), nullptr);
  EXPECT_EQ(FindDelta(manifest.deltas, "q5.exe", std::string(32, '\0'), 10), nullptr);

  ReleaseManifest plain;
  // The same document without its Delta element, read for comparison.
  ASSERT_TRUE(ReadManifest(Document(), Sign(Document()), PublicKey(), &plain, &why)) << why;
  EXPECT_TRUE(plain.deltas.empty());
  // Deltas are kept apart from the digests and sizes, which match those of the manifest without
  // deltas.
  EXPECT_EQ(plain.digests, manifest.digests);
  EXPECT_EQ(plain.sizes, manifest.sizes);
}

// The serial a manifest names, read from its first bytes alone, as a full
// reading reads it, or not at all.
TEST(ManifestDocument, SerialPeekedFromTheFirstBytes) {
  const std::string document = Document();
  const std::string root = "<Manifest Serial=\"1765603200\">";
  // rootEnd is just past the root's start tag; the second and third cases cut there and three
  // bytes before it.
  const size_t rootEnd = document.find(root) + root.size();
  struct Case {
    const char* what;
    std::string head;
    bool read;
  } cases[] = {
      {"the whole document", document, true},
      {"cut after the root's start tag", document.substr(0, rootEnd), true},
      {"cut within the root's start tag", document.substr(0, rootEnd - 3), false},
      {"another root", Replaced(document, "<Manifest Serial", "<Manifests Serial"), false},
      {"no serial", Replaced(document, "Serial=", "Serials="), false},
      {"a serial with a sign", Replaced(document, "\"1765603200\"", "\"+1765603200\""), false},
      {"a document type", Replaced(document, "<Manifest ", "<!DOCTYPE Manifest>\n<Manifest "), false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t serial = 0;
    // Only a start tag read to its end with a plain decimal serial yields the serial; a cut tag,
    // another root, a signed value or a document type gives false.
    EXPECT_EQ(PeekManifestSerial(c.head, &serial), c.read);
    if (c.read) {
      EXPECT_EQ(serial, 1765603200u);
    }
  }
}

// A manifest agrees only when the patch info lists exactly its names, with its sizes, under its
// revisions; letter case and the splitting of names count.
TEST(ManifestDocument, AgreesOnlyWithTheSameNamesSizesAndRevisions) {
  const std::string document = Document();
  const std::string signature = Sign(document);
  ReleaseManifest manifest;
  ASSERT_TRUE(ReadManifest(document, signature, PublicKey(), &manifest));
  struct Case {
    const char* what;
    // Each case edits a copy of Files() and kRevisions before both ManifestAgrees and
    // ReadAgreeingManifest judge it against the same signed document.
    std::function<void(FingerprintMap&, PatchRevisions&)> change;
    bool agrees;
  } cases[] = {
      {"as signed", [](FingerprintMap&, PatchRevisions&) {}, true},
      {"other checksums count for nothing here", [](FingerprintMap& f, PatchRevisions&) { f["q5.exe"].checksum = 5; }, true},
      {"a size", [](FingerprintMap& f, PatchRevisions&) { f["q5.exe"].size = 13; }, false},
      {"a file more", [](FingerprintMap& f, PatchRevisions&) { f["q5.exe2"].size = 12; }, false},
      {"a file less", [](FingerprintMap& f, PatchRevisions&) { f.erase("q5.exe"); }, false},
      {"a name re-split", [](FingerprintMap& f, PatchRevisions&) {
         // "data\\s" + "cript.vek" spells the listed name when joined, and the sizes 0 + 70000 add
         // up; agreement still fails, so names and sizes are compared per entry.
         f.erase("data\\script.vek");
         f["data\\s"];
         f["cript.vek"].size = 70000;
       }, false},
      {"a name in other letter case", [](FingerprintMap& f, PatchRevisions&) {
         f.erase("q5.exe");
         f["Q5.exe"].size = 12;
       }, false},
      {"the packing revision", [](FingerprintMap&, PatchRevisions& r) { r.packing = 8; }, false},
      {"the client revision", [](FingerprintMap&, PatchRevisions& r) { r.client = 301; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FingerprintMap files = Files();
    PatchRevisions revisions = kRevisions;
    c.change(files, revisions);
    std::string why;
    EXPECT_EQ(ManifestAgrees(manifest, files, revisions, &why), c.agrees);
    // Read and checked in one pass: the same answer and reason, no sizes held.
    ReleaseManifest agreeing;
    std::string agreeingWhy;
    EXPECT_EQ(ReadAgreeingManifest(document, signature, PublicKey(), files, revisions, &agreeing, &agreeingWhy),
              c.agrees);
    // The reasons must match word for word, agreeing or not.
    EXPECT_EQ(agreeingWhy, why);
    EXPECT_EQ(agreeing.present, c.agrees);
    if (c.agrees) {
      EXPECT_TRUE(agreeing.sizes.empty());
      EXPECT_EQ(agreeing.digests, manifest.digests);
      EXPECT_EQ(agreeing.serial, manifest.serial);
    }
  }
  // A name listed twice is refused when the sizes are not kept too.
  const std::string twice = Replaced(document, "Name=\"q5.exe\"", "Name=\"data\\script.vek\"");
  ReleaseManifest agreeing;
  std::string why;
  EXPECT_FALSE(ReadAgreeingManifest(twice, Sign(twice), PublicKey(), Files(), kRevisions, &agreeing, &why));
  EXPECT_NE(why.find("listed twice"), std::string::npos) << why;
}

TEST(ManifestDecision, PresentAbsentAndSerials) {
  const std::string document = Document();  // serial 1765603200
  // The manifest with its own signature; forged changes the serial after signing and keeps the
  // original signature.
  const ManifestFiles present{true, document, Sign(document)};
  const ManifestFiles absent;
  const ManifestFiles forged{true, Replaced(document, "1765603200", "1765603201"), Sign(document)};
  const uint64_t serial = 1765603200;
  FingerprintMap disagreeing = Files();
  disagreeing["q5.exe"].size = 13;
  struct Case {
    const char* what;
    const ManifestFiles& fetched;
    FingerprintMap files;
    // AcceptedSerial holds whether a serial was accepted before and which; {} means none ever was.
    AcceptedSerial accepted;
    ManifestVerdict verdict;
  } cases[] = {
      {"absent, never accepted one", absent, Files(), {}, ManifestVerdict::NoStrongDigests},
      {"absent after one was accepted", absent, Files(), {true, 1}, ManifestVerdict::Refused},
      {"absent after serial 0 was accepted", absent, Files(), {true, 0}, ManifestVerdict::Refused},
      {"first one", present, Files(), {}, ManifestVerdict::Verified},
      {"the same serial again", present, Files(), {true, serial}, ManifestVerdict::Verified},
      {"a newer serial", present, Files(), {true, serial - 1}, ManifestVerdict::Verified},
      {"an older serial", present, Files(), {true, serial + 1}, ManifestVerdict::Older},
      {"a bad signature", forged, Files(), {}, ManifestVerdict::Refused},
      {"disagreeing with the patch info", present, disagreeing, {}, ManifestVerdict::Refused},
  };
  // Absence is refused once any serial was accepted, serial 0 included; a serial below the
  // accepted one is Older, an equal or higher one is Verified.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReleaseManifest manifest;
    manifest.present = true;  // whatever was there before is replaced
    std::string why;
    EXPECT_EQ(JudgeManifest(c.fetched, c.files, kRevisions, c.accepted, PublicKey(), &manifest, &why), c.verdict)
        << why;
    // present is true only after Verified, even though each case sets it beforehand.
    EXPECT_EQ(manifest.present, c.verdict == ManifestVerdict::Verified);
    // Every verdict, Verified included, comes with a reason.
    EXPECT_FALSE(why.empty());
    if (c.verdict == ManifestVerdict::Verified) {
      EXPECT_EQ(manifest.serial, serial);
      EXPECT_EQ(manifest.digests.size(), 2u);
    }
  }
}

TEST(ManifestDownload, AbsentOnlyFor404) {
  TempDir root;
  const std::string document = Document();
  // Four folders: both documents, the manifest without its signature, a signature longer than
  // kMaxManifestSignatureLength, and neither document; the extra configuration makes /denied/
  // answer 403 to everything.
  ASSERT_TRUE(WriteFile(root / "both/manifest.xml", document));
  ASSERT_TRUE(WriteFile(root / "both/manifest.xml.sig", Sign(document)));
  ASSERT_TRUE(WriteFile(root / "nosig/manifest.xml", document));
  ASSERT_TRUE(WriteFile(root / "long/manifest.xml", document));
  ASSERT_TRUE(WriteFile(root / "long/manifest.xml.sig", std::string(kMaxManifestSignatureLength + 1, 's')));
  ASSERT_TRUE(WriteFile(root / "none/patchinfo.xml", "x"));
  testsupport::NginxServer server(root.Path(), 0, "location /denied/ { return 403; }");
  ASSERT_TRUE(server.Ok()) << server.Error();
  KHttpSession session;
  // The session opens with an agent name and connects to the server's port before any fetch.
  ASSERT_TRUE(session.Open("OSTREND_PATCHER"));
  ASSERT_TRUE(session.Connect("127.0.0.1", server.Port()));
  struct Case {
    const char* base;
    ManifestFetch result;
  } cases[] = {
      {"/both/", ManifestFetch::Fetched},
      {"/none/", ManifestFetch::Absent},
      {"/nosig/", ManifestFetch::Failed},
      {"/long/", ManifestFetch::Failed},
      {"/denied/", ManifestFetch::Failed},
  };
  // Absent only when the manifest itself is not found; a missing signature, an oversized one or a
  // 403 is Failed, and only Fetched leaves present true.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    ManifestFiles fetched;
    EXPECT_EQ(FetchManifestFiles(session, c.base, &fetched), c.result);
    EXPECT_EQ(fetched.present, c.result == ManifestFetch::Fetched);
    if (fetched.present) {
      EXPECT_EQ(fetched.document, document);
      // The signature file comes back byte for byte beside the document.
      EXPECT_EQ(fetched.signature.size(), 384u);
    }
  }
}
