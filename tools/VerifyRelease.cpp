/*
 * Checks a release folder as it would be served: check list, signed patch info, optional manifest,
 * then every listed file and every delta. Problems are collected as lines in *differences rather
 * than stopping at the first. The exception is a patch info that does not read or verify, which
 * ends the check, since every later step needs its file list. CheckFile tests one file in rising
 * cost: present, archive opens, fingerprint, check-list digest, then the manifest's SHA-256.
 */
#include "tools/VerifyRelease.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "archive/FileFingerprint.h"
#include "archive/Fingerprint.h"
#include "archive/MassFile.h"
#include "archive/TableCipher.h"
#include "meta/Manifest.h"
#include "meta/PatchInfo.h"
#include "meta/PatchInfoDoc.h"
#include "platform/Paths.h"
#include "tools/Digest.h"
#include "tools/Files.h"
#include "tools/ReleaseManifest.h"

namespace {

std::string Describe(const FileFingerprint& print) {
  char text[160];
  // snprintf truncates rather than overruns if the text exceeds the 160-byte buffer.
  std::snprintf(text, sizeof text,
                "checksum %08x, size %d, file time %08x, table size %d, entries %d%s",
                print.checksum, print.size, print.fileTime, print.checksumSize,
                print.checksumCount, print.invalid ? ", invalid" : "");
  return text;
}

// Checks one listed file; returns the difference, or "" when it holds.
std::string CheckFile(const std::string& release, const std::string& name,
                      const FileFingerprint& expected, const PatchInfo& info,
                      const ReleaseManifest& manifest) {
  const std::string path = release + "/" + platform::ToSlashes(name);
  // The server serves exact names, so no case-blind lookup here.
  std::error_code failed;
  // Through the error_code overload, a failed status check is reported as missing.
  if (!std::filesystem::is_regular_file(FsPath(path), failed)) return name + ": missing";
  // An archive that does not open would be deleted by the fingerprint; say so instead.
  if (CMassFile::IsArchivePath(path)) {
    CMassFile archive;
    // An archive that does not open is reported here before fingerprinting it.
    if (!archive.OpenLocal(path)) return name + ": not a readable archive";
  }
  const FileFingerprint actual = ComputeFingerprint(path, FingerprintStores{});
  if (actual != expected) {
    return name + ": fingerprint " + Describe(actual) + "; patchinfo.xml lists " +
           Describe(expected);
  }
  // The check list is keyed by base name, the part after the last backslash, so "a\b" looks up
  // "b". A name without a backslash gets no check-list digest check.
  const size_t slash = name.rfind('\\');
  auto listed = slash == std::string::npos ? info.digests.end() : info.digests.find(name.substr(slash + 1));
  // Base names without an entry, or with an empty one, skip the digest check.
  if (listed != info.digests.end() && !listed->second.empty()) {
    // The listed value is decoded before it is compared with FileDigest's result.
    const std::string expectedDigest = CQ5SimpleEncryption().Decode(listed->second);
    std::string digest;
    if (!FileDigest(path, &digest)) return name + ": cannot hash";
    if (digest != expectedDigest) {
      return name + ": digest " + digest + "; checkvek.xml lists " + expectedDigest;
    }
  }
  return manifest.present ? CheckStrongDigest(path, name, manifest.digests) : "";
}

}  // namespace

bool VerifyRelease(const std::string& release, std::string_view publicKey,
                   std::vector<std::string>* differences, bool* hasManifest, uint64_t* serial) {
  PatchInfo info;
  std::string document;
  std::string why;
  // A check-list problem is recorded but does not stop the check. The list is parsed into the same
  // info that ParsePatchInfo fills afterwards.
  if (!ReadWholeFile(release + "/" + kCheckListName, &document, &why)) {
    differences->push_back(why);
  } else if (!ParseCheckList(document, info)) {
    differences->push_back(std::string(kCheckListName) + ": not well-formed XML");
  }
  if (!ReadWholeFile(release + "/" + kPatchInfoName, &document, &why)) {
    differences->push_back(why);
    // Without the patch info there is no file list to check, so verification stops here.
    return false;
  }
  PatchRevisions revisions;
  if (!ParsePatchInfo(document, publicKey, info, &revisions, &why)) {
    differences->push_back(std::string(kPatchInfoName) + ": " + why);
    return false;
  }
  bool found = false;
  ReleaseManifest manifest;
  ReadReleaseManifest(release, publicKey, info.files, revisions, &found, &manifest, differences);
  // Both out-parameters are optional, and *serial is set only for a manifest that verified.
  if (hasManifest) *hasManifest = found;
  if (serial && manifest.present) *serial = manifest.serial;
  for (const auto& [name, expected] : info.files) {
    std::string difference = CheckFile(release, name, expected, info, manifest);
    if (!difference.empty()) differences->push_back(std::move(difference));
  }
  // Deltas are checked only when the manifest verified, since its list is their only source.
  if (manifest.present) CheckDeltas(release, manifest, differences);
  // The result is true only when nothing at all was recorded, including check-list problems.
  return differences->empty();
}
