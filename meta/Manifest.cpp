#include "meta/Manifest.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "archive/XmlRead.h"

namespace {

bool IsElement(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// The text of attribute name; false when it is absent, given twice, or holds
// anything but plain text.
bool Attribute(const xmlNode* node, const char* name, std::string* value) {
  bool found = false;
  for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
    if (std::strcmp(reinterpret_cast<const char*>(attribute->name), name) != 0) continue;
    if (found) return false;
    found = true;
    value->clear();
    for (const xmlNode* part = attribute->children; part; part = part->next) {
      if (part->type != XML_TEXT_NODE || !part->content) return false;
      value->append(reinterpret_cast<const char*>(part->content));
    }
  }
  return found;
}

// Decimal digits only (no sign, no blanks), at most max.
bool ParseDecimal(const std::string& text, uint64_t max, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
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

bool ReadRevisions(const xmlNode* node, PatchRevisions* revisions, std::string* why) {
  std::string packing, client;
  uint64_t packingValue = 0, clientValue = 0;
  const uint64_t max = std::numeric_limits<uint32_t>::max();
  if (!Attribute(node, "Packing", &packing) || !Attribute(node, "Client", &client) ||
      !ParseDecimal(packing, max, &packingValue) || !ParseDecimal(client, max, &clientValue) ||
      packingValue == 0 || clientValue == 0) {
    return Fail(why, "the revisions are not two non-zero numbers");
  }
  revisions->packing = static_cast<uint32_t>(packingValue);
  revisions->client = static_cast<uint32_t>(clientValue);
  return true;
}

bool ReadFile(const xmlNode* node, ReleaseManifest* manifest, std::string* why) {
  std::string name, size, sha;
  uint64_t sizeValue = 0;
  std::string digest;
  if (!Attribute(node, "Name", &name) || name.empty()) return Fail(why, "a file has no name");
  if (!Attribute(node, "Size", &size) ||
      !ParseDecimal(size, std::numeric_limits<int32_t>::max(), &sizeValue)) {
    return Fail(why, name + ": no valid size");
  }
  if (!Attribute(node, "Sha256", &sha) || sha.size() != 2 * kSha256Length ||
      !ParseHexText(sha, &digest)) {
    return Fail(why, name + ": no valid SHA-256");
  }
  if (!manifest->sizes.emplace(name, static_cast<int32_t>(sizeValue)).second) {
    return Fail(why, name + ": listed twice");
  }
  manifest->digests.emplace(name, std::move(digest));
  return true;
}

bool ReadTree(const xmlNode* root, ReleaseManifest* manifest, std::string* why) {
  std::string serial;
  if (!Attribute(root, "Serial", &serial) ||
      !ParseDecimal(serial, std::numeric_limits<uint64_t>::max(), &manifest->serial)) {
    return Fail(why, "no valid serial");
  }
  bool haveRevisions = false;
  for (const xmlNode* child = root->children; child; child = child->next) {
    if (IsElement(child, "Revisions")) {
      if (haveRevisions) return Fail(why, "two Revisions");
      if (!ReadRevisions(child, &manifest->revisions, why)) return false;
      haveRevisions = true;
    } else if (IsElement(child, "Files")) {
      for (const xmlNode* file = child->children; file; file = file->next) {
        if (IsElement(file, "File") && !ReadFile(file, manifest, why)) return false;
      }
    }
  }
  if (!haveRevisions) return Fail(why, "no Revisions");
  if (manifest->sizes.empty()) return Fail(why, "no files");
  return true;
}

}  // namespace

bool ReadManifest(const std::string& document, const std::string& signature,
                  std::string_view publicKey, ReleaseManifest* manifest, std::string* why) {
  if (document.size() > kMaxManifestLength) return Fail(why, "the manifest is too long");
  if (!VerifyManifestSignature(document, signature, publicKey)) {
    return Fail(why, "the manifest's signature does not verify");
  }
  // Only signed bytes reach the parser. Still: no network, no entity
  // substitution, no external document type, no diagnostics printed.
  XmlDocument doc = ReadXml(document, "manifest.xml");
  if (!doc) return Fail(why, "the manifest is not well-formed XML");
  if (doc->intSubset || doc->extSubset) return Fail(why, "the manifest has a document type");
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root || !IsElement(root, "Manifest")) return Fail(why, "the root is not Manifest");
  ReleaseManifest read;
  if (!ReadTree(root, &read, why)) return false;
  read.present = true;
  *manifest = std::move(read);
  return true;
}

bool ManifestAgrees(const ReleaseManifest& manifest, const FingerprintMap& files,
                    const PatchRevisions& revisions, std::string* why) {
  if (manifest.revisions.packing != revisions.packing || manifest.revisions.client != revisions.client) {
    return Fail(why, "the manifest's revisions differ from the patch info's");
  }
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
    if (accepted.known) {
      Fail(why, "the release carries no manifest, but this installation accepted one (serial " +
                    std::to_string(accepted.serial) + ")");
      return ManifestVerdict::Refused;
    }
    if (why) *why = "the release carries no strong digests";
    return ManifestVerdict::NoStrongDigests;
  }
  ReleaseManifest read;
  if (!ReadManifest(fetched.document, fetched.signature, publicKey, &read, why) ||
      !ManifestAgrees(read, files, revisions, why)) {
    return ManifestVerdict::Refused;
  }
  if (accepted.known && read.serial < accepted.serial) {
    Fail(why, "serial " + std::to_string(read.serial) + " is older than the accepted " +
                  std::to_string(accepted.serial));
    return ManifestVerdict::Refused;
  }
  if (why) *why = "serial " + std::to_string(read.serial) + " verified";
  *manifest = std::move(read);
  return ManifestVerdict::Verified;
}
