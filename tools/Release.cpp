/*
 * Builds a release folder. It lists and checks the source files, copies and fingerprints each one
 * into the output, and collects the check-list digests. It then makes zstd deltas from earlier
 * releases, signs the patch info, writes it and reads it back, and finally writes the check list
 * and the manifest. MakeRelease drives these steps in that order, and each helper adds to the
 * shared ReleaseResult (files, digests, leftOut, deltas and byte counts) that later steps read.
 * Every failure returns false with one line in *error, and files already written stay in the
 * output.
 */
#include "tools/Release.h"

#include <algorithm>
#include <libxml/xmlstring.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>
#include <type_traits>
#include <utility>

#include "archive/FileDelta.h"
#include "archive/FileDigests.h"
#include "archive/Fingerprint.h"
#include "archive/MassFile.h"
#include "archive/StrongDigest.h"
#include "meta/Manifest.h"
#include "meta/PatchInfo.h"
#include "meta/Signature.h"
#include "platform/Errors.h"
#include "platform/FileNames.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "tools/Delta.h"
#include "tools/Digest.h"
#include "tools/Files.h"
#include "tools/XmlText.h"
#include "tools/Keys.h"
#include "tools/ReleaseManifest.h"

namespace {

namespace fs = std::filesystem;

// Files are measured in 32-bit signed sizes.
constexpr uint64_t kMaxFileLength = 0x7FFFFFFF;

// A file to publish: the path used to read it, and the name it is published, fingerprinted and
// signed under.
struct SourceFile {
  std::string path;  // in the source folder, as found
  std::string name;  // lower case, "\" between folders
};

bool Fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// A name component the documents can carry and the patcher can split: valid
// UTF-8 without control characters, and no "\" (the patcher's separator).
bool IsCarriableComponent(const std::string& component) {
  for (unsigned char c : component) {
    if (c < 0x20 || c == 0x7F || c == '\\') return false;
  }
  return xmlCheckUTF8(reinterpret_cast<const xmlChar*>(component.c_str())) == 1;
}

std::string LinkRefusal(const std::string& path) {
  return path + " is a link: a release carries plain files only (put the file itself there)";
}

// Every regular file below source, by lower-case name; refuses links and
// names that collide once lower-cased.
bool ListSource(const std::string& source, std::vector<SourceFile>* files, std::string* error) {
  std::error_code failed;
  const fs::path top = FsPath(source);
  if (!fs::is_directory(top, failed)) return Fail(error, source + " is not a folder");
  // Keying by the lower-cased name catches collisions such as A.txt and a.txt; the value is kept
  // only for the message.
  std::map<std::string, std::string> byName;  // lower-case name -> relative path as found
  for (fs::recursive_directory_iterator walk(top, failed), end; !failed && walk != end;
       walk.increment(failed)) {
    const fs::path relative = walk->path().lexically_relative(top);
    const std::string shown = Utf8(relative);
    // What a link names (another file, a folder, anything on the machine) is
    // never published in its place.
    if (walk->is_symlink(failed)) return Fail(error, LinkRefusal(shown));
    if (!walk->is_regular_file(failed)) continue;
    std::string name;
    for (const fs::path& component : relative) {
      const std::string part = Utf8(component);
      // An empty component is refused, along with any that cannot be carried.
      if (part.empty() || !IsCarriableComponent(part)) {
        return Fail(error, "a release cannot carry the name " + shown);
      }
      // Only ASCII letters are lower-cased, and the components are joined with "\".
      name += (name.empty() ? "" : "\\") + platform::AsciiLower(part);
    }
    if (const std::string why = platform::InstallNameRefusal(name); !why.empty()) {
      return Fail(error, "a release cannot carry the name " + relative.string() + ": " + why);
    }
    // A name the release writes itself must not come from the source.
    if (name == kPatchInfoName || name == kCheckListName || name == kManifestName ||
        name == kManifestSignatureName) {
      return Fail(error, shown + " would be overwritten by the release's own " + name);
    }
    // Any name under the delta folder is refused, because MakeFileDeltas writes its files there.
    if (name.compare(0, sizeof kDeltaFolder, std::string(kDeltaFolder) + "\\") == 0) {
      return Fail(error, shown + ": the folder " + kDeltaFolder + " holds a release's deltas, not its files");
    }
    auto [at, added] = byName.emplace(name, shown);
    if (!added) {
      return Fail(error, at->second + " and " + shown + " have the same lower-case name");
    }
    files->push_back({Utf8(walk->path()), name});
  }
  if (failed) return Fail(error, "cannot list " + source + ": " + failed.message());
  // A release with no files is refused.
  if (files->empty()) return Fail(error, source + " holds no files");
  return true;
}

bool PrepareOut(const std::string& out, std::string* error) {
  std::error_code failed;
  // An existing empty folder is reused. Anything else at that path is refused, so no old file
  // mixes into the release.
  if (fs::exists(FsPath(out), failed)) {
    if (!fs::is_directory(FsPath(out), failed) || !fs::is_empty(FsPath(out), failed)) {
      return Fail(error, out + " exists and is not an empty folder");
    }
    return true;
  }
  if (!platform::CreateFolders(out)) return Fail(error, "cannot create " + out + ": " + platform::LastErrorText());
  return true;
}

// Copies one file into the release and fingerprints the copy, the way the
// patcher fingerprints its own (a copy that is not a readable archive is gone
// afterwards, and the release fails).
bool AddFile(const SourceFile& file, const std::string& out, FingerprintMap* files,
             std::string* error) {
  platform::FileInfo info;
  if (!platform::Fs().Stat(file.path, &info)) return Fail(error, "cannot read " + file.path);
  // Checked again at copy time, since the listing's check was made earlier.
  if (info.isLink) return Fail(error, LinkRefusal(file.path));
  if (info.length > kMaxFileLength) return Fail(error, file.path + " is 2 GiB or larger");
  // The copy lies at the lower-cased name, so the published tree uses the same names as the signed
  // list.
  const std::string copy = out + "/" + platform::ToSlashes(file.name);
  if (!platform::CreateFolders(platform::FolderOf(copy)) ||
      !platform::Fs().Copy(file.path, copy, true)) {
    return Fail(error, "cannot copy " + file.path + " to " + copy);
  }
  // The copy is fingerprinted rather than the source, so the signed values describe exactly the
  // bytes that are published.
  const FileFingerprint fingerprint = ComputeFingerprint(copy, FingerprintStores{});
  if (fingerprint.invalid) return Fail(error, file.path + " is not a readable archive");
  files->emplace(file.name, fingerprint);
  return true;
}

// The check list: the digest of every file in a folder under its base name. A
// base name whose files differ in content is left out.
bool CollectDigests(const std::string& out, ReleaseResult* result, std::string* error) {
  std::map<std::string, std::vector<std::string>> holders;  // base name -> file names
  std::set<std::string> clashes;
  // result->files is a map, so names come in sorted order and each holders list is sorted too.
  for (const auto& [name, fingerprint] : result->files) {
    const size_t slash = name.rfind('\\');
    // Only files inside a folder go into the check list; top-level files are skipped.
    if (slash == std::string::npos) continue;
    const std::string base = name.substr(slash + 1);
    std::string digest;
    if (!FileDigest(out + "/" + platform::ToSlashes(name), &digest)) {
      return Fail(error, "cannot hash " + name);
    }
    auto [at, added] = result->digests.emplace(base, digest);
    // Equal digests under one base name keep a single entry, while differing ones mark a clash.
    if (!added && at->second != digest) clashes.insert(base);
    holders[base].push_back(name);
  }
  // For example, data\a.txt and maps\a.txt with different content remove a.txt from the digests
  // and add "a.txt: data\a.txt maps\a.txt" to leftOut.
  for (const std::string& base : clashes) {
    result->digests.erase(base);
    std::string line = base + ":";
    for (const std::string& name : holders[base]) line += " " + name;
    result->leftOut.push_back(line);
  }
  return true;
}

// Hashes bytes already in memory and returns only the SHA-256 result.
std::string Sha256Of(const std::string& bytes) {
  CFileHasher hasher(DigestKinds{true, false});
  hasher.Update(bytes.data(), bytes.size());
  return hasher.Final().sha256;
}

// The deltas of one file of the release from its versions in the previous
// releases: one from each version that differs (a version two of them share
// gets one), kept when it is less than half the file; at most
// kMaxDeltasPerFile of them.
bool MakeFileDeltas(const ReleaseSettings& settings, const std::string& name, ReleaseResult* result,
                    std::string* error) {
  std::string newer, newerSha;
  std::vector<FileDelta> made;
  uint64_t largest = 0;
  for (const std::string& previous : settings.previous) {
    // A patcher refuses a manifest with more: the first releases given win.
    if (made.size() == kMaxDeltasPerFile) break;
    const std::string olderPath = previous + "/" + platform::ToSlashes(name);
    std::error_code failed;
    const fs::path olderFs = FsPath(olderPath);
    // In a previous release, links, non-regular or missing files, empty files and files over the
    // limit are skipped rather than treated as errors.
    if (fs::is_symlink(olderFs, failed) || !fs::is_regular_file(olderFs, failed)) continue;
    const uint64_t olderSize = fs::file_size(olderFs, failed);
    if (failed || olderSize == 0 || olderSize > kMaxFileLength) continue;
    std::string older;
    if (!ReadWholeFile(olderPath, &older, error)) return false;
    // newer is read from the output copy only once, on the first usable older version.
    if (newer.empty() && !ReadWholeFile(settings.out + "/" + platform::ToSlashes(name), &newer, error)) return false;
    if (newerSha.empty()) newerSha = Sha256Of(newer);
    const std::string olderSha = Sha256Of(older);
    // An unchanged previous version needs no delta.
    if (olderSha == newerSha) continue;
    bool known = false;
    for (const FileDelta& delta : made) known = known || delta.baseSha256 == olderSha;
    if (known) continue;
    FileDelta delta;
    // The name joins the first 32 characters of each digest's hex text, so the same pair of
    // versions always gives the same file name.
    delta.name = std::string(kDeltaFolder) + "\\" + HexText(olderSha).substr(0, 32) + "-" +
                 HexText(newerSha).substr(0, 32) + ".zst";
    const std::string deltaPath = settings.out + "/" + platform::ToSlashes(delta.name);
    uint64_t size = 0;
    if (!CreateFolderOf(deltaPath, error) || !MakeDelta(older, newer, deltaPath, &size, error)) return false;
    // A delta is kept only when it is smaller than half the file. For 1000 new bytes, a 499-byte
    // delta stays (998 < 1000) and a 500-byte one is deleted.
    if (size * 2 >= newer.size()) {
      platform::DeleteFileForced(deltaPath);
      continue;
    }
    int32_t length = 0;
    delta.size = static_cast<int32_t>(size);
    // The delta is checksummed from the written file; a length different from what MakeDelta
    // reported is a failure.
    delta.checksum = AdlerOfFile(deltaPath, &length);
    delta.baseSize = static_cast<int32_t>(older.size());
    delta.baseSha256 = olderSha;
    if (length != delta.size || !FileSha256(deltaPath, &delta.sha256)) return Fail(error, "cannot read " + deltaPath);
    largest = std::max(largest, size);
    made.push_back(std::move(delta));
  }
  // A file with no kept delta is left out of the counts and out of result->deltas.
  if (made.empty()) return true;
  ++result->deltaFiles;
  result->wholeBytes += newer.size();
  // For each file, the largest kept delta is added here, alongside the whole file's size.
  result->deltaBytes += largest;
  result->deltas[name] = std::move(made);
  return true;
}

// Lower-case hexadecimal without leading zeros: 0x00ab becomes "ab".
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

}  // namespace

// File entries are appended in the map's name order, then both revisions; MakeRelease signs this
// text.
std::string PatchInfoMessage(const FingerprintMap& files, const PatchRevisions& revisions) {
  std::string message;
  for (const auto& [name, fingerprint] : files) AppendFileEntry(message, name, fingerprint);
  AppendRevisions(message, revisions.packing, revisions.client);
  return message;
}

std::string ComposePatchInfo(const FingerprintMap& files, const PatchRevisions& revisions,
                             const std::string& signature) {
  // Names are XML-escaped; sizes and counts are written in decimal, and checksum and file time
  // through Hex.
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Patchinfo>\n  <Files>\n";
  for (const auto& [name, print] : files) {
    text += "    <File Name=\"" + XmlEscaped(name) + "\" Checksum=\"" + Hex(print.checksum) +
            "\" Size=\"" + std::to_string(print.size) + "\" FileTime=\"" + Hex(print.fileTime) +
            "\" ChecksumSize=\"" + std::to_string(print.checksumSize) + "\" ChecksumCount=\"" +
            std::to_string(print.checksumCount) + "\"/>\n";
  }
  text += "  </Files>\n  <Revisions>\n    <Packing Revision=\"" +
          std::to_string(revisions.packing) + "\"/>\n    <Client Revision=\"" +
          std::to_string(revisions.client) + "\"/>\n  </Revisions>\n  <Signature Sign=\"" +
          EncodeBase64(signature) + "\"/>\n</Patchinfo>\n";
  return text;
}

std::string ComposeCheckList(const std::map<std::string, std::string>& digests) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Files>\n";
  for (const auto& [name, digest] : digests) {
    text += "  <File Name=\"" + XmlEscaped(name) + "\" Sha=\"" + digest + "\"/>\n";
  }
  return text + "</Files>\n";
}

std::vector<std::string> ReleaseWarnings(const FingerprintMap& files) {
  std::vector<std::string> warnings;
  const struct {
    const char* name;
    const char* what;
  } needed[] = {{platform::kLoaderName, "the anti-cheat loader, which the patcher starts"},
                {platform::kClientName, "the client, which the loader is handed"}};
  for (const auto& file : needed) {
    // Names are lower-cased before the lookup because files is keyed by lower-case names; a
    // missing file only produces a warning.
    const std::string name = platform::AsciiLower(file.name);
    if (!files.count(name)) {
      warnings.push_back("the release has no " + name + " (" + file.what +
                         "): players' runs will patch but not start the game");
    }
  }
  return warnings;
}

uint64_t DefaultSerial() {
  // Shared by every call in the process, so no two calls return the same serial.
  static std::atomic<uint64_t> last{0};
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  uint64_t serial = static_cast<uint64_t>(now.count());
  uint64_t before = last.load();
  do {
    // Microseconds since the Unix epoch, raised to one past the last serial when the clock has not
    // moved ahead: a last serial of 100 and a clock reading of 90 give 101. A failed exchange
    // reloads before, and the loop checks again.
    if (serial <= before) serial = before + 1;
  } while (!last.compare_exchange_weak(before, serial));
  return serial;
}

bool MakeRelease(const ReleaseSettings& settings, ReleaseResult* result, std::string* error,
                 const ReleaseProgress& progress) {
  // Zero revisions are refused before anything is read.
  if (settings.revisions.packing == 0 || settings.revisions.client == 0) {
    return Fail(error, "both revisions must be at least 1");
  }
  std::string publicKey;
  // The public key is derived here so that the written patch info can be verified with it.
  if (!PublicKeyOf(settings.privateKey, &publicKey)) return Fail(error, "not a private key");
  std::vector<SourceFile> sources;
  // The source is checked completely before the output folder is made or touched.
  if (!ListSource(settings.source, &sources, error) || !PrepareOut(settings.out, error)) {
    return false;
  }
  for (size_t done = 0; done < sources.size(); ++done) {
    if (!AddFile(sources[done], settings.out, &result->files, error)) return false;
    // progress receives the number of files done and the total after each copy.
    if (progress) progress(done + 1, sources.size());
  }
  // Digests are taken from the copies in the output, not from the source.
  if (!CollectDigests(settings.out, result, error)) return false;
  for (const auto& [name, print] : result->files) {
    if (CMassFile::IsArchivePath(name) || print.size == 0) continue;  // archives are merged entry by entry
    if (!MakeFileDeltas(settings, name, result, error)) return false;
  }

  std::string signature;
  if (!SignMessageWithKey(PatchInfoMessage(result->files, settings.revisions),
                          settings.privateKey, &signature)) {
    return Fail(error, "cannot sign with the private key");
  }
  const std::string patchInfo = ComposePatchInfo(result->files, settings.revisions, signature);
  // The patcher's reading of what was written must give back exactly these files.
  PatchInfo check;
  std::string why;
  // The read-back uses the derived public key. A parse failure or any difference in the files map
  // stops the release before any document is written.
  if (!ParsePatchInfo(patchInfo, publicKey, check, nullptr, &why) || check.files != result->files) {
    return Fail(error, "the written patch info does not read back: " + why);
  }
  // The && chain writes the three documents in this order and stops at the first failure, leaving
  // any earlier ones in place.
  return WriteWholeFile(settings.out + "/" + kPatchInfoName, patchInfo, error) &&
         WriteWholeFile(settings.out + "/" + kCheckListName, ComposeCheckList(result->digests),
                        error) &&
         WriteReleaseManifest(settings.out, settings.serial, settings.revisions, result->files, result->deltas,
                              settings.privateKey, publicKey, error);
}
