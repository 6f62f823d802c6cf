/*
 * Reads, checks and judges the signed release manifest. ReadSigned checks the length and the
 * signature before any parsing, then ReadStream walks the XML with one callback that dispatches on
 * element depth and fills a ReleaseManifest. ReadFile either keeps each size (ReadManifest) or
 * compares it with the patch info's through an Agreement (ReadAgreeingManifest), which then checks
 * revisions, counts and names. JudgeManifest turns the outcome and the accepted serial into a
 * verdict. Each public reader fills a local ReleaseManifest and moves it out only on success.
 */
#include "meta/Manifest.h"

#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "archive/XmlRead.h"

namespace {

// Decimal digits only (no sign, no blanks), at most max.
bool ParseDecimal(const std::string& text, uint64_t max, uint64_t* value) {
  // The uint64_t maximum has 20 digits, so longer text is refused before the loop.
  if (text.empty() || text.size() > 20) return false;
  uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // number * 10 + digit stays within max exactly when number <= (max - digit) / 10. With max
    // 4294967295, number 429496729 and digit 6, (4294967289) / 10 = 429496728 < number, so the
    // text is refused; with digit 5 it is accepted as 4294967295.
    if (number > (max - digit) / 10) return false;
    number = number * 10 + digit;
  }
  *value = number;
  return true;
}

bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

bool ReadRevisions(const CXmlElement& element, PatchRevisions* revisions, std::string* why) {
  std::string packing, client;
  uint64_t packingValue = 0, clientValue = 0;
  const uint64_t max = std::numeric_limits<uint32_t>::max();
  // Both attributes are required, each from 1 to the uint32_t maximum, so the casts below are
  // exact.
  if (!element.Attribute("Packing", &packing) || !element.Attribute("Client", &client) ||
      !ParseDecimal(packing, max, &packingValue) || !ParseDecimal(client, max, &clientValue) ||
      packingValue == 0 || clientValue == 0) {
    return Fail(why, "the revisions are not two non-zero numbers");
  }
  revisions->packing = static_cast<uint32_t>(packingValue);
  revisions->client = static_cast<uint32_t>(clientValue);
  return true;
}

// Exactly 1 to 8 hexadecimal digits.
bool ParseHex32(const std::string& text, uint32_t* value) {
  // At most 8 digits, so shifting 4 bits per digit never pushes bits out of 32; "1b2c3d4e" builds
  // 0x1b2c3d4e. Either case is accepted, with no prefix or sign.
  if (text.empty() || text.size() > 8) return false;
  uint32_t number = 0;
  for (char c : text) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return false;
    number = number << 4 | static_cast<uint32_t>(digit);
  }
  *value = number;
  return true;
}

bool ReadSize(const CXmlElement& element, const char* attribute, int32_t* size) {
  std::string text;
  uint64_t value = 0;
  // The range 0 to the int32_t maximum makes the cast below exact.
  if (!element.Attribute(attribute, &text) || !ParseDecimal(text, std::numeric_limits<int32_t>::max(), &value)) {
    return false;
  }
  *size = static_cast<int32_t>(value);
  return true;
}

bool ReadSha256(const CXmlElement& element, const char* attribute, std::string* digest) {
  std::string text;
  // Only text of exactly 2 * kSha256Length characters reaches ParseHexText.
  return element.Attribute(attribute, &text) && text.size() == 2 * kSha256Length && ParseHexText(text, digest);
}

// A Delta of file (whose entry was read).
bool ReadDelta(const CXmlElement& element, const std::string& file, ReleaseManifest* manifest, std::string* why) {
  FileDelta delta;
  std::string checksum;
  if (!element.Attribute("Name", &delta.name) || !IsDeltaName(delta.name)) {
    return Fail(why, file + ": a delta has no valid name");
  }
  if (!ReadSize(element, "Size", &delta.size) || !ReadSize(element, "BaseSize", &delta.baseSize) ||
      !element.Attribute("Checksum", &checksum) || !ParseHex32(checksum, &delta.checksum) ||
      !ReadSha256(element, "Sha256", &delta.sha256) || !ReadSha256(element, "BaseSha256", &delta.baseSha256)) {
    return Fail(why, file + ": a delta's size, checksum or SHA-256 is not valid");
  }
  // operator[] creates the file's list even if this delta fails, but any failure fails the whole
  // read, and the manifest being filled is then discarded.
  std::vector<FileDelta>& listed = manifest->deltas[file];
  // The count covers deltas already kept for this file, so the one past kMaxDeltasPerFile is
  // refused. Bases are compared by their raw SHA-256 bytes.
  if (listed.size() >= kMaxDeltasPerFile) return Fail(why, file + ": more than " + std::to_string(kMaxDeltasPerFile) + " deltas");
  for (const FileDelta& other : listed) {
    if (other.baseSha256 == delta.baseSha256) return Fail(why, file + ": two deltas from one base");
  }
  listed.push_back(std::move(delta));
  return true;
}

// A patch info the manifest is read against, and what of it disagrees so far.
struct Agreement {
  // Only ReadAgreeingManifest points files at the patch info; ReadManifest leaves it null.
  const FingerprintMap* files = nullptr;  // null: the sizes are kept instead
  std::set<std::string> otherSizes;       // listed by both with other sizes
};

bool ReadFile(const CXmlElement& element, ReleaseManifest* manifest, Agreement* agreement, std::string* why) {
  std::string name, size, sha;
  uint64_t sizeValue = 0;
  std::string digest;
  if (!element.Attribute("Name", &name) || name.empty()) return Fail(why, "a file has no name");
  if (!element.Attribute("Size", &size) ||
      !ParseDecimal(size, std::numeric_limits<int32_t>::max(), &sizeValue)) {
    return Fail(why, name + ": no valid size");
  }
  if (!element.Attribute("Sha256", &sha) || sha.size() != 2 * kSha256Length || !ParseHexText(sha, &digest)) {
    return Fail(why, name + ": no valid SHA-256");
  }
  // A differing size is only noted here. ReadAgreeingManifest reports it after the revision, count
  // and presence checks, the order ManifestAgrees uses. Names the patch info lacks are caught by
  // the count.
  if (agreement->files) {
    const auto listed = agreement->files->find(name);
    if (listed != agreement->files->end() && listed->second.size != static_cast<int32_t>(sizeValue)) {
      agreement->otherSizes.insert(name);
    }
  } else if (!manifest->sizes.emplace(name, static_cast<int32_t>(sizeValue)).second) {
    return Fail(why, name + ": listed twice");
  }
  if (!manifest->digests.emplace(name, std::move(digest)).second) return Fail(why, name + ": listed twice");
  return true;
}

// Reads the document as a stream (a manifest of many files held as a tree
// would take several times its own size).
bool ReadStream(const std::string& document, ReleaseManifest* manifest, Agreement* agreement, std::string* why) {
  bool inFiles = false;
  bool haveRevisions = false;
  std::string file;  // the File whose children are at hand; "" outside one
  std::string serial;
  // The callback sees each element with its depth. Depth 0 is the root, 1 its children, 2 a File,
  // 3 a File's Delta.
  const XmlStream stream = StreamXml(document, "manifest.xml", false, [&](const CXmlElement& element) {
    switch (element.Depth()) {
      case 0:
        if (!element.Is("Manifest")) return Fail(why, "the root is not Manifest");
        if (!element.Attribute("Serial", &serial) ||
            !ParseDecimal(serial, std::numeric_limits<uint64_t>::max(), &manifest->serial)) {
          return Fail(why, "no valid serial");
        }
        return true;
      case 1:
        // Set at every depth-1 element, so a File counts only while the latest depth-1 element is
        // Files.
        inFiles = element.Is("Files");
        if (!element.Is("Revisions")) return true;
        if (haveRevisions) return Fail(why, "two Revisions");
        haveRevisions = true;
        return ReadRevisions(element, &manifest->revisions, why);
      case 2:
        // Cleared at every depth-2 element, so a Delta under anything but a File that was read is
        // skipped at depth 3.
        file.clear();
        if (!inFiles || !element.Is("File")) return true;
        if (!ReadFile(element, manifest, agreement, why)) return false;
        // ReadFile has already checked the name, so this only records it for the File's Deltas.
        element.Attribute("Name", &file);
        return true;
      case 3:
        return file.empty() || !element.Is("Delta") || ReadDelta(element, file, manifest, why);
      default:
        return true;
    }
  });
  if (stream == XmlStream::NotWellFormed) return Fail(why, "the manifest is not well-formed XML");
  if (stream == XmlStream::DocumentType) return Fail(why, "the manifest has a document type");
  // Any other outcome fails with no new why, keeping one that a callback set.
  if (stream != XmlStream::Read) return false;
  // Checked after the stream, since Revisions and Files may come in either order.
  if (!haveRevisions) return Fail(why, "no Revisions");
  if (manifest->digests.empty()) return Fail(why, "no files");
  return true;
}

// The signature, then the document, as ReadManifest says.
bool ReadSigned(const std::string& document, const std::string& signature, std::string_view publicKey,
                ReleaseManifest* manifest, Agreement* agreement, std::string* why) {
  // The length is checked first, so an oversized document is never hashed for the signature.
  if (document.size() > kMaxManifestLength) return Fail(why, "the manifest is too long");
  if (!VerifyManifestSignature(document, signature, publicKey)) {
    return Fail(why, "the manifest's signature does not verify");
  }
  // Only signed bytes reach the parser. Still: no network, no entity
  // substitution, no external document type, no diagnostics printed.
  if (!ReadStream(document, manifest, agreement, why)) return false;
  // Set only once the whole document has been read without a fault.
  manifest->present = true;
  return true;
}

}  // namespace

bool PeekManifestSerial(std::string_view head, uint64_t* serial) {
  bool found = false;
  std::string text;
  // Nothing is verified. head may end partway through the document, so the stream's outcome is
  // ignored and only what the callback found counts.
  StreamXml(head, "manifest.xml", false, [&](const CXmlElement& element) {
    found = element.Is("Manifest") && element.Attribute("Serial", &text) &&
            ParseDecimal(text, std::numeric_limits<uint64_t>::max(), serial);
    // ParseDecimal writes *serial only on success; a root other than Manifest leaves found false.
    return false;  // the root is all that is wanted
  });
  return found;
}

bool ReadManifest(const std::string& document, const std::string& signature,
                  std::string_view publicKey, ReleaseManifest* manifest, std::string* why) {
  ReleaseManifest read;
  // files stays null, so ReadFile keeps every size for ManifestAgrees.
  Agreement keepSizes;
  if (!ReadSigned(document, signature, publicKey, &read, &keepSizes, why)) return false;
  *manifest = std::move(read);
  return true;
}

bool ReadAgreeingManifest(const std::string& document, const std::string& signature, std::string_view publicKey,
                          const FingerprintMap& files, const PatchRevisions& revisions, ReleaseManifest* manifest,
                          std::string* why) {
  ReleaseManifest read;
  Agreement agreement;
  agreement.files = &files;
  if (!ReadSigned(document, signature, publicKey, &read, &agreement, why)) return false;
  // What ManifestAgrees says, in its order: every name of each is in the
  // other once the counts are equal and each of the patch info's is found.
  if (read.revisions.packing != revisions.packing || read.revisions.client != revisions.client) {
    return Fail(why, "the manifest's revisions differ from the patch info's");
  }
  if (read.digests.size() != files.size()) {
    return Fail(why, "the manifest lists " + std::to_string(read.digests.size()) + " files, the patch info " +
                         std::to_string(files.size()));
  }
  for (const auto& [name, fingerprint] : files) {
    if (read.digests.count(name) == 0) return Fail(why, name + ": not in the manifest");
    // Checked after presence, mirroring ManifestAgrees, so a name fails with the same reason
    // either way.
    if (agreement.otherSizes.count(name)) return Fail(why, name + ": the manifest lists another size");
  }
  *manifest = std::move(read);
  return true;
}

bool ManifestAgrees(const ReleaseManifest& manifest, const FingerprintMap& files,
                    const PatchRevisions& revisions, std::string* why) {
  if (manifest.revisions.packing != revisions.packing || manifest.revisions.client != revisions.client) {
    return Fail(why, "the manifest's revisions differ from the patch info's");
  }
  // The comparison uses sizes, which only ReadManifest fills. A manifest from ReadAgreeingManifest
  // has none, so this count check fails unless files is empty.
  if (manifest.sizes.size() != files.size()) {
    return Fail(why, "the manifest lists " + std::to_string(manifest.sizes.size()) +
                         " files, the patch info " + std::to_string(files.size()));
  }
  for (const auto& [name, fingerprint] : files) {
    const auto listed = manifest.sizes.find(name);
    if (listed == manifest.sizes.end()) return Fail(why, name + ": not in the manifest");
    if (listed->second != fingerprint.size) return Fail(why, name + ": the manifest lists another size");
  }
  return true;
}

ManifestVerdict JudgeManifest(const ManifestFiles& fetched, const FingerprintMap& files,
                              const PatchRevisions& revisions, const AcceptedSerial& accepted,
                              std::string_view publicKey, ReleaseManifest* manifest, std::string* why) {
  *manifest = ReleaseManifest();
  if (!fetched.present) {
    // Once a serial has been accepted, a release with no manifest is refused.
    if (accepted.known) {
      Fail(why, "the release carries no manifest, but this installation accepted one (serial " +
                    std::to_string(accepted.serial) + ")");
      return ManifestVerdict::Refused;
    }
    // Written directly, not through Fail, because this verdict is not a refusal.
    if (why) *why = "the release carries no strong digests";
    return ManifestVerdict::NoStrongDigests;
  }
  ReleaseManifest read;
  if (!ReadAgreeingManifest(fetched.document, fetched.signature, publicKey, files, revisions, &read, why)) {
    return ManifestVerdict::Refused;
  }
  // Only a lower serial is Older: with 41 accepted, 40 is Older, while 41 or 42 is Verified.
  if (accepted.known && read.serial < accepted.serial) {
    Fail(why, "serial " + std::to_string(read.serial) + " is older than the accepted " +
                  std::to_string(accepted.serial));
    return ManifestVerdict::Older;
  }
  if (why) *why = "serial " + std::to_string(read.serial) + " verified";
  *manifest = std::move(read);
  return ManifestVerdict::Verified;
}
