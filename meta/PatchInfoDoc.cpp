#include "meta/PatchInfoDoc.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "archive/TableCipher.h"
#include "archive/XmlRead.h"
#include "meta/Signature.h"
#include "net/Download.h"
#include "platform/System.h"

namespace {

// Numbers as the C formatted-input conversions "%x", "%d" and "%u" read them into
// 32 bits: leading blanks skipped, an optional sign (and "0x" for hexadecimal),
// reading stops at the first unfitting character; no number gives 0.
uint32_t ScanHex(const char* text) {
  return text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 16)) : 0;
}
int32_t ScanDecimal(const char* text) {
  return text ? static_cast<int32_t>(std::strtol(text, nullptr, 10)) : 0;
}
uint32_t ScanUnsigned(const char* text) {
  return text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 0;
}

bool Cancelled(const std::atomic<bool>* cancel) {
  return cancel && cancel->load(std::memory_order_relaxed);
}

bool Fail(std::string* failure, const char* why) {
  if (failure) *failure = why;
  return false;
}

}  // namespace

bool ParseCheckList(const std::string& document, PatchInfo& info, const FingerprintMap* listed,
                    const std::atomic<bool>* cancel) {
  // The file names without folders that a digest can apply to.
  std::set<std::string_view> wanted;
  if (listed) {
    for (const auto& [name, fingerprint] : *listed) {
      const size_t slash = name.rfind('\\');
      if (slash != std::string::npos) wanted.insert(std::string_view(name).substr(slash + 1));
    }
  }
  const CQ5SimpleEncryption scrambler;
  std::string name, sha;
  const XmlStream read = StreamXml(
      document, "CheckVek.xml", true,
      [&](const CXmlElement& element) {
        // A root other than Files lists nothing.
        if (element.Depth() == 0) return element.Is("Files");
        if (element.Depth() == 1 && element.Is("File")) {
          if (!element.Attribute("Name", &name)) name.clear();
          if (listed && wanted.count(name) == 0) return true;
          if (!element.Attribute("Sha", &sha)) sha.clear();
          if (info.digests.count(name) == 0) info.digests.emplace(name, scrambler.Encode(sha));
        }
        return true;
      },
      cancel);
  return read == XmlStream::Read || read == XmlStream::Stopped;
}

bool ParsePatchInfo(const std::string& document, std::string_view publicKey, PatchInfo& info,
                    PatchRevisions* revisions, std::string* failure, const std::atomic<bool>* cancel) {
  // No longer than a download may be, so that the publisher, which reads back
  // what it writes through here, writes no patch info the patcher refuses.
  if (document.size() > kMaxDocumentLength) return Fail(failure, "longer than a patch info may be");

  // Read as a stream, twice: first only what the signature covers, and the
  // files only once it verifies. An unsigned document of many tiny entries
  // costs no more than its signed message beside it, and a patch info held as
  // a tree would take several times its own size.
  enum class Section { Other, Files, Revisions };
  Section section = Section::Other;  // the child of the root the reader is in
  bool building = false;             // the second pass: the files are kept
  size_t fileCount = 0;
  FingerprintMap files;
  PatchRevisions read;
  std::string signature;
  std::string message;
  bool namesSafe = true;
  bool namesDistinct = true;
  std::set<std::string> keys;
  std::string text;
  const char* why = nullptr;
  // An attribute's text, or null when the element has none of that name.
  auto value = [&text](const CXmlElement& element, const char* name) {
    return element.Attribute(name, &text) ? text.c_str() : nullptr;
  };
  auto visit = [&](const CXmlElement& element) {
    if (element.Depth() == 0) {
      if (element.Is("Patchinfo")) return true;
      why = "the root is not Patchinfo";
      return false;
    }
    if (element.Depth() == 1) {
      section = element.Is("Files") ? Section::Files : element.Is("Revisions") ? Section::Revisions : Section::Other;
      if (element.Is("Signature") && !building) {
        const char* sign = value(element, "Sign");
        if (!sign || !*sign) {
          why = "a Signature has no Sign";
          return false;
        }
        signature += DecodeBase64(sign);
      }
      return true;
    }
    if (element.Depth() != 2) return true;
    if (section == Section::Files && element.Is("File")) {
      FileFingerprint fingerprint;
      fingerprint.checksum = ScanHex(value(element, "Checksum"));
      fingerprint.size = ScanDecimal(value(element, "Size"));
      fingerprint.fileTime = ScanHex(value(element, "FileTime"));
      fingerprint.checksumSize = ScanDecimal(value(element, "ChecksumSize"));
      fingerprint.checksumCount = ScanDecimal(value(element, "ChecksumCount"));
      const char* named = value(element, "Name");
      std::string name = platform::AsciiLower(named ? named : "");
      if (!building) {
        AppendFileEntry(message, name, fingerprint);
        ++fileCount;
        return true;
      }
      namesSafe = namesSafe && IsSafeRelativePath(name);
      namesDistinct = namesDistinct && keys.insert(FileNameKey(name)).second;
      files.emplace(std::move(name), fingerprint);
    } else if (section == Section::Revisions && element.Is("Packing") && !building) {
      read.packing = ScanUnsigned(value(element, "Revision"));
    } else if (section == Section::Revisions && element.Is("Client") && !building) {
      read.client = ScanUnsigned(value(element, "Revision"));
    }
    return true;
  };
  const XmlStream stream = StreamXml(document, "Vekfiles.xml", true, visit, cancel);
  if (stream == XmlStream::NotWellFormed) return Fail(failure, "not well-formed XML");
  if (stream == XmlStream::DocumentType) return Fail(failure, "the document declares entities or elements");
  if (stream == XmlStream::Cancelled) return Fail(failure, "cancelled");
  if (stream != XmlStream::Read) return Fail(failure, why ? why : "not well-formed XML");

  if (read.packing == 0 || read.client == 0) return Fail(failure, "a revision is 0");
  if (signature.empty()) return Fail(failure, "no signature");
  if (fileCount == 0) return Fail(failure, "no files");
  AppendRevisions(message, read.packing, read.client);
  if (!VerifyMessageSignature(message, signature, publicKey)) {
    return Fail(failure, "the signature does not verify");
  }
  std::string().swap(message);
  std::string().swap(signature);

  building = true;
  section = Section::Other;
  if (StreamXml(document, "Vekfiles.xml", true, visit, cancel) != XmlStream::Read) {
    return Fail(failure, Cancelled(cancel) ? "cancelled" : "not well-formed XML");
  }
  if (!namesSafe) return Fail(failure, "a file name cannot be installed");
  if (!namesDistinct) return Fail(failure, "two file names are the same file");

  info.files = std::move(files);
  if (revisions) *revisions = read;
  return true;
}
