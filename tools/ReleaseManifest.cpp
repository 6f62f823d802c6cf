/*
 * Builds, signs and writes the release manifest, and checks a release folder against one.
 * WriteReleaseManifest hashes each listed file, has ComposeManifest render the XML, signs it and
 * reads the result back through the patcher's own ReadManifest before writing anything. On the
 * verify side, ReadReleaseManifest loads a manifest and checks it against the patch info.
 * CheckStrongDigest and CheckDeltas then compare the files on disk with what that manifest lists.
 */
#include "tools/ReleaseManifest.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <type_traits>
#include <utility>

#include "archive/Fingerprint.h"
#include "archive/StrongDigest.h"
#include "meta/Manifest.h"
#include "platform/Paths.h"
#include "tools/Files.h"
#include "tools/XmlText.h"

namespace {

// Listed names are turned into slash paths under the release folder, the same way VerifyRelease
// builds the path for each file.
std::string PathOf(const std::string& release, const std::string& name) {
  return release + "/" + platform::ToSlashes(name);
}

}  // namespace


std::string ComposeManifest(uint64_t serial, const PatchRevisions& revisions,
                            const FingerprintMap& files, const std::map<std::string, std::string>& sha256,
                            const FileDeltaMap& deltas) {
  // The serial and both revisions come before any file entry, and the entries follow the iteration
  // order of files.
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Manifest Serial=\"" +
                     std::to_string(serial) + "\">\n  <Revisions Packing=\"" +
                     std::to_string(revisions.packing) + "\" Client=\"" +
                     std::to_string(revisions.client) + "\"/>\n  <Files>\n";
  for (const auto& [name, print] : files) {
    const auto digest = sha256.find(name);
    text += "    <File Name=\"" + XmlEscaped(name) + "\" Size=\"" + std::to_string(print.size) +
            "\" Sha256=\"" + (digest == sha256.end() ? "" : HexText(digest->second)) + "\"";
    const auto listed = deltas.find(name);
    // A missing delta list and an empty one both give a self-closing File element.
    if (listed == deltas.end() || listed->second.empty()) {
      text += "/>\n";
      continue;
    }
    text += ">\n";
    for (const FileDelta& delta : listed->second) {
      char checksum[16];
      // The Adler-32 checksum is written as eight zero-padded lower-case hex digits, so 0x1a2b
      // becomes 00001a2b.
      std::snprintf(checksum, sizeof checksum, "%08x", delta.checksum);
      text += "      <Delta Name=\"" + XmlEscaped(delta.name) + "\" Size=\"" + std::to_string(delta.size) +
              "\" Checksum=\"" + checksum + "\" Sha256=\"" + HexText(delta.sha256) + "\" BaseSize=\"" +
              std::to_string(delta.baseSize) + "\" BaseSha256=\"" + HexText(delta.baseSha256) + "\"/>\n";
    }
    text += "    </File>\n";
  }
  return text + "  </Files>\n</Manifest>\n";
}

bool WriteReleaseManifest(const std::string& out, uint64_t serial, const PatchRevisions& revisions,
                          const FingerprintMap& files, const FileDeltaMap& deltas, std::string_view privateKey,
                          std::string_view publicKey, std::string* error) {
  std::map<std::string, std::string> sha256;
  for (const auto& [name, print] : files) {
    // The copies in out are hashed, not the source files, so the digests match what is served. The
    // first file that cannot be hashed stops the write.
    if (!FileSha256(PathOf(out, name), &sha256[name])) {
      *error = "cannot hash " + name;
      return false;
    }
  }
  const std::string document = ComposeManifest(serial, revisions, files, sha256, deltas);
  std::string signature;
  // A key that cannot sign stops the release before either file is written.
  if (!SignManifest(document, privateKey, &signature)) {
    *error = "cannot sign the manifest with the private key";
    return false;
  }
  // The patcher's reading of what was written must give back exactly this.
  ReleaseManifest check;
  std::string why;
  // Reading the text back under publicKey tests the signature against the key pair. The further
  // comparisons catch any serial, digest or delta that does not survive the XML round trip.
  if (!ReadManifest(document, signature, publicKey, &check, &why) ||
      !ManifestAgrees(check, files, revisions, &why) || check.serial != serial || check.digests != sha256 ||
      check.deltas != deltas) {
    *error = "the written manifest does not read back: " + why;
    return false;
  }
  // The manifest is written before its signature. If the second write fails, the folder holds a
  // manifest without a signature, which ReadReleaseManifest still counts as found.
  return WriteWholeFile(out + "/" + kManifestName, document, error) &&
         WriteWholeFile(out + "/" + kManifestSignatureName, signature, error);
}

void ReadReleaseManifest(const std::string& release, std::string_view publicKey,
                         const FingerprintMap& files, const PatchRevisions& revisions, bool* found,
                         ReleaseManifest* manifest, std::vector<std::string>* differences) {
  const std::string documentPath = release + "/" + kManifestName;
  const std::string signaturePath = release + "/" + kManifestSignatureName;
  // With the error_code overload, exists does not throw; a failed check counts as absent.
  std::error_code failed;
  *found = std::filesystem::exists(FsPath(documentPath), failed) ||
           std::filesystem::exists(FsPath(signaturePath), failed);
  // Either file alone counts as a manifest, so a lone manifest or a lone signature becomes a
  // difference rather than passing as no manifest.
  if (!*found) return;
  std::string document, signature, why;
  if (!ReadWholeFile(documentPath, &document, &why) || !ReadWholeFile(signaturePath, &signature, &why)) {
    differences->push_back(why);
    return;
  }
  ReleaseManifest read;
  // Only a manifest that both verifies and agrees with the patch info is moved into *manifest.
  // Otherwise the caller's object stays as it was, so its present flag stays as the caller set it.
  if (!ReadManifest(document, signature, publicKey, &read, &why) ||
      !ManifestAgrees(read, files, revisions, &why)) {
    differences->push_back(std::string(kManifestName) + ": " + why);
    return;
  }
  *manifest = std::move(read);
}

std::string CheckStrongDigest(const std::string& path, const std::string& name,
                              const StrongDigestMap& sha256) {
  const auto listed = sha256.find(name);
  // A file the manifest does not list is reported, not skipped.
  if (listed == sha256.end()) return name + ": not in " + kManifestName;
  std::string digest;
  if (!FileSha256(path, &digest)) return name + ": cannot hash";
  if (digest != listed->second) {
    // Both digests are compared raw and shown in hex.
    return name + ": SHA-256 " + HexText(digest) + "; " + kManifestName + " lists " + HexText(listed->second);
  }
  return "";
}

void CheckDeltas(const std::string& release, const ReleaseManifest& manifest, std::vector<std::string>* differences) {
  for (const auto& [name, deltas] : manifest.deltas) {
    for (const FileDelta& delta : deltas) {
      const std::string path = PathOf(release, delta.name);
      // Size starts at -1, and a negative size after AdlerOfFile is reported as the delta missing.
      int32_t size = -1;
      const uint32_t checksum = AdlerOfFile(path, &size);
      std::string sha256;
      if (size < 0) {
        differences->push_back(delta.name + " (a delta of " + name + "): missing");
      } else if (size != delta.size || checksum != delta.checksum) {
        differences->push_back(delta.name + " (a delta of " + name + "): " + std::to_string(size) + " bytes, " +
                               kManifestName + " lists " + std::to_string(delta.size));
      } else if (!FileSha256(path, &sha256) || sha256 != delta.sha256) {
        differences->push_back(delta.name + " (a delta of " + name + "): another SHA-256 than " + kManifestName +
                               " lists");
      }
    }
  }
}
