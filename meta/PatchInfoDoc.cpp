#include "meta/PatchInfoDoc.h"

#include <libxml/tree.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "archive/TableCipher.h"
#include "archive/XmlRead.h"
#include "meta/Signature.h"
#include "net/Download.h"
#include "platform/System.h"

namespace {

bool IsElement(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// The content of the first child of the first attribute called name that has
// one; null when there is none.
const char* AttributeValue(const xmlNode* node, const char* name) {
  for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
    if (std::strcmp(reinterpret_cast<const char*>(attribute->name), name) != 0) continue;
    if (attribute->children && attribute->children->content) {
      return reinterpret_cast<const char*>(attribute->children->content);
    }
  }
  return nullptr;
}

std::string AttributeText(const xmlNode* node, const char* name) {
  const char* value = AttributeValue(node, name);
  return value ? value : "";
}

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

FileFingerprint ReadFingerprint(const xmlNode* file) {
  FileFingerprint fingerprint;
  fingerprint.checksum = ScanHex(AttributeValue(file, "Checksum"));
  fingerprint.size = ScanDecimal(AttributeValue(file, "Size"));
  fingerprint.fileTime = ScanHex(AttributeValue(file, "FileTime"));
  fingerprint.checksumSize = ScanDecimal(AttributeValue(file, "ChecksumSize"));
  fingerprint.checksumCount = ScanDecimal(AttributeValue(file, "ChecksumCount"));
  return fingerprint;
}

bool Fail(std::string* failure, const char* why) {
  if (failure) *failure = why;
  return false;
}

}  // namespace

bool ParseCheckList(const std::string& document, PatchInfo& info) {
  XmlDocument doc = ReadXml(document, "CheckVek.xml");
  if (!doc) return false;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root || !IsElement(root, "Files")) return true;
  const CQ5SimpleEncryption scrambler;
  for (const xmlNode* file = root->children; file; file = file->next) {
    if (!IsElement(file, "File")) continue;
    info.digests.emplace(AttributeText(file, "Name"),
                         scrambler.Encode(AttributeText(file, "Sha")));
  }
  return true;
}

bool ParsePatchInfo(const std::string& document, std::string_view publicKey, PatchInfo& info,
                    PatchRevisions* revisions, std::string* failure) {
  // No longer than a download may be, so that the publisher, which reads back
  // what it writes through here, writes no patch info the patcher refuses.
  if (document.size() > kMaxDocumentLength) return Fail(failure, "longer than a patch info may be");
  XmlDocument doc = ReadXml(document, "Vekfiles.xml");
  if (!doc) return Fail(failure, "not well-formed XML");
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root || !IsElement(root, "Patchinfo")) return Fail(failure, "the root is not Patchinfo");

  FingerprintMap files;
  PatchRevisions read;
  std::string signature;
  std::string message;
  bool namesSafe = true;
  bool namesDistinct = true;
  std::set<std::string> keys;
  for (const xmlNode* child = root->children; child; child = child->next) {
    if (IsElement(child, "Files")) {
      for (const xmlNode* file = child->children; file; file = file->next) {
        if (!IsElement(file, "File")) continue;
        std::string name = platform::AsciiLower(AttributeText(file, "Name"));
        FileFingerprint fingerprint = ReadFingerprint(file);
        AppendFileEntry(message, name, fingerprint);
        namesSafe = namesSafe && IsSafeRelativePath(name);
        namesDistinct = namesDistinct && keys.insert(FileNameKey(name)).second;
        files.emplace(std::move(name), fingerprint);
      }
    } else if (IsElement(child, "Revisions")) {
      for (const xmlNode* revision = child->children; revision; revision = revision->next) {
        if (IsElement(revision, "Packing")) {
          read.packing = ScanUnsigned(AttributeValue(revision, "Revision"));
        } else if (IsElement(revision, "Client")) {
          read.client = ScanUnsigned(AttributeValue(revision, "Revision"));
        }
      }
    } else if (IsElement(child, "Signature")) {
      const char* sign = AttributeValue(child, "Sign");
      if (!sign || !*sign) return Fail(failure, "a Signature has no Sign");
      signature += DecodeBase64(sign);
    }
  }
  doc.reset();

  if (read.packing == 0 || read.client == 0) return Fail(failure, "a revision is 0");
  if (signature.empty()) return Fail(failure, "no signature");
  if (files.empty()) return Fail(failure, "no files");
  AppendRevisions(message, read.packing, read.client);
  if (!VerifyMessageSignature(message, signature, publicKey)) {
    return Fail(failure, "the signature does not verify");
  }
  if (!namesSafe) return Fail(failure, "a file name leaves the installation folder");
  if (!namesDistinct) return Fail(failure, "two file names are the same file");

  info.files = std::move(files);
  if (revisions) *revisions = read;
  return true;
}

namespace {

// A component without the dots and blanks at its end, as Windows opens it.
std::string_view WithoutTrailingDots(std::string_view component) {
  const size_t keep = component.find_last_not_of(". ");
  return component.substr(0, keep == std::string_view::npos ? 0 : keep + 1);
}

}  // namespace

bool IsSafeRelativePath(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) {
    return false;
  }
  // An empty first component is an absolute path (or an empty name).
  size_t start = 0;
  while (true) {
    size_t end = name.find_first_of("\\/", start);
    std::string_view component =
        name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (WithoutTrailingDots(component).empty()) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::string FileNameKey(std::string_view name) {
  std::string key;
  size_t start = 0;
  while (true) {
    size_t end = name.find_first_of("\\/", start);
    std::string_view component =
        name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!key.empty() || start > 0) key += '/';
    key += platform::AsciiLower(std::string(WithoutTrailingDots(component)));
    if (end == std::string_view::npos) return key;
    start = end + 1;
  }
}
