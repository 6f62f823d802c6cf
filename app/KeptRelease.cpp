#include "app/KeptRelease.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "meta/PatchInfoDoc.h"
#include "meta/Signature.h"
#include "net/Download.h"
#include "platform/FileNames.h"
#include "platform/FileSystem.h"

namespace {

// The file: this head, then three parts (the manifest, its signature, the
// patch info), each its length in decimal, a line feed and its bytes.
constexpr char kKeptHead[] = "ostrend-patcher kept release 1\n";
constexpr uint64_t kKeptLimit = uint64_t{kMaxManifestLength} + kMaxManifestSignatureLength + kMaxDocumentLength + 256;

std::string KeptPath(const std::string& installDir) { return installDir + platform::kKeptReleaseName; }

// The length line of the part at *at: *length, and *at moved to its bytes.
bool PartLength(std::string_view text, size_t* at, uint64_t* length) {
  const size_t end = text.find('\n', *at);
  if (end == std::string_view::npos || end == *at || end - *at > 10) return false;
  *length = 0;
  for (size_t i = *at; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    *length = *length * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  *at = end + 1;
  return true;
}

// The next part of text from *at on; false when it is not there whole.
bool NextPart(const std::string& text, size_t* at, std::string* part) {
  uint64_t length = 0;
  size_t start = *at;
  if (!PartLength(text, &start, &length) || length > text.size() - start) return false;
  part->assign(text, start, length);
  *at = start + length;
  return true;
}

// The serial the kept release's manifest names, read from the file's first
// bytes with nothing verified.
bool PeekKeptSerial(const std::string& installDir, uint64_t* serial) {
  constexpr uint32_t kHeadBytes = 64 << 10;
  std::unique_ptr<platform::File> file = platform::Fs().Open(KeptPath(installDir), platform::OpenMode::Read);
  if (!file) return false;
  std::string head(kHeadBytes, '\0');
  uint32_t got = 0;
  if (!file->Read(head.data(), kHeadBytes, &got)) return false;
  head.resize(got);
  const std::string_view start = kKeptHead;
  size_t at = start.size();
  uint64_t length = 0;
  if (head.compare(0, start.size(), start) != 0 || !PartLength(head, &at, &length)) return false;
  return PeekManifestSerial(std::string_view(head).substr(at, length), serial);
}

bool ReadWhole(const std::string& path, std::string* text) {
  platform::FileInfo info;
  if (!platform::Fs().Stat(path, &info) || info.isFolder || info.length > kKeptLimit) return false;
  std::unique_ptr<platform::File> file = platform::Fs().Open(path, platform::OpenMode::Read);
  if (!file) return false;
  text->assign(static_cast<size_t>(info.length), '\0');
  uint32_t got = 0;
  if (!file->Read(text->data(), static_cast<uint32_t>(info.length), &got) || got != info.length) return false;
  // Nothing more than Stat told: a file that grew meanwhile is not the one written.
  char more = 0;
  return file->Read(&more, 1, &got) && got == 0;
}

bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// The kept release of installDir, verified again, whatever its serial.
bool ReadVerified(const std::string& installDir, PatchInfo* info, ReleaseManifest* manifest, std::string* why) {
  std::string text;
  if (!ReadWhole(KeptPath(installDir), &text)) return Fail(why, "no kept release can be read");
  const std::string_view head = kKeptHead;
  size_t at = head.size();
  ManifestFiles files;
  std::string patchInfoDocument;
  if (text.compare(0, head.size(), head) != 0 || !NextPart(text, &at, &files.document) ||
      !NextPart(text, &at, &files.signature) || !NextPart(text, &at, &patchInfoDocument) || at != text.size()) {
    return Fail(why, "the kept release does not read");
  }
  std::string().swap(text);
  PatchInfo keptInfo;
  PatchRevisions revisions;
  std::string failure;
  if (!ParsePatchInfo(patchInfoDocument, CompiledPublicKey(), keptInfo, &revisions, &failure)) {
    return Fail(why, "the kept patch info: " + failure);
  }
  ReleaseManifest keptManifest;
  if (!ReadAgreeingManifest(files.document, files.signature, CompiledPublicKey(), keptInfo.files, revisions,
                            &keptManifest, &failure)) {
    return Fail(why, "the kept manifest: " + failure);
  }
  *info = std::move(keptInfo);
  *manifest = std::move(keptManifest);
  return true;
}

}  // namespace

namespace {

// The kept file's parts for these documents; lengths holds the length lines.
std::vector<std::string_view> KeptParts(const ManifestFiles& manifest, const std::string& patchInfoDocument,
                                        std::string (&lengths)[3]) {
  lengths[0] = std::to_string(manifest.document.size()) + "\n";
  lengths[1] = std::to_string(manifest.signature.size()) + "\n";
  lengths[2] = std::to_string(patchInfoDocument.size()) + "\n";
  return {kKeptHead, lengths[0], manifest.document, lengths[1], manifest.signature, lengths[2], patchInfoDocument};
}

bool WithinLimit(const std::vector<std::string_view>& parts) {
  uint64_t total = 0;
  for (std::string_view part : parts) total += part.size();
  return total <= kKeptLimit;
}

}  // namespace

bool WriteKeptRelease(const std::string& installDir, const ManifestFiles& manifest,
                      const std::string& patchInfoDocument) {
  // Written and compared in parts: the documents of a large release run to
  // tens of megabytes, which are not copied again.
  std::string lengths[3];
  const std::vector<std::string_view> parts = KeptParts(manifest, patchInfoDocument, lengths);
  if (!WithinLimit(parts)) return false;
  const std::string path = KeptPath(installDir);
  // Every completed run keeps its release: one that keeps the same again
  // (an up-to-date run) reads instead of writing and flushing.
  if (platform::FileHoldsParts(path, parts)) return true;
  return platform::ReplaceFileParts(path, parts);
}

void CStagedRelease::Hold(const std::string& folder, ManifestFiles manifest, std::string document) {
  Discard();  // what an earlier attempt of the run moved to disk
  installDir = folder;
  files = std::move(manifest);
  patchInfoDocument = std::move(document);
  where = Where::InMemory;
}

void CStagedRelease::MoveToDisk() {
  if (where != Where::InMemory) return;
  std::string lengths[3];
  const std::vector<std::string_view> parts = KeptParts(files, patchInfoDocument, lengths);
  if (!WithinLimit(parts)) return;
  const std::string path = KeptPath(installDir);
  if (platform::FileHoldsParts(path, parts)) {
    where = Where::Kept;
  } else if (platform::WriteFileParts(path + platform::kTemporarySuffix, parts)) {
    where = Where::Beside;
  } else {
    return;
  }
  Forget();
}

void CStagedRelease::Forget() {
  // Moved out, not assigned over: a string assigned an empty one keeps its
  // buffer, and the documents of a large release run to tens of megabytes.
  const ManifestFiles gone = std::move(files);
  files = ManifestFiles();
  std::string().swap(patchInfoDocument);
}

void CStagedRelease::Discard() {
  if (where == Where::Beside) platform::DeleteFileForced(KeptPath(installDir) + platform::kTemporarySuffix);
  where = Where::Nothing;
  Forget();
}

bool CStagedRelease::Keep() {
  const Where was = where;
  where = Where::Nothing;
  switch (was) {
    case Where::Nothing:
    case Where::Kept:
      return true;
    case Where::Beside: {
      const std::string path = KeptPath(installDir);
      return platform::FlushAndReplace(path + platform::kTemporarySuffix, path);
    }
    case Where::InMemory: {
      const bool kept = WriteKeptRelease(installDir, files, patchInfoDocument);
      Forget();
      return kept;
    }
  }
  return false;
}

bool ReadKeptRelease(const std::string& installDir, const AcceptedSerial& accepted, PatchInfo* info,
                     ReleaseManifest* manifest, std::string* why) {
  PatchInfo keptInfo;
  ReleaseManifest keptManifest;
  if (!ReadVerified(installDir, &keptInfo, &keptManifest, why)) return false;
  if (!accepted.known || keptManifest.serial < accepted.serial) {
    return Fail(why, "the kept release (serial " + std::to_string(keptManifest.serial) +
                         ") is not the accepted one");
  }
  *info = std::move(keptInfo);
  *manifest = std::move(keptManifest);
  return true;
}

AcceptedSerial KeptReleaseSerial(const std::string& installDir, const AcceptedSerial& stored) {
  // A kept release can only raise the stored serial. One whose manifest names
  // no higher serial cannot, verified or not (a verification reads the same
  // bytes), and is not read whole and verified: tens of megabytes and half a
  // second for a release of 100,000 files, on every run.
  uint64_t claimed = 0;
  if (stored.known && PeekKeptSerial(installDir, &claimed) && claimed <= stored.serial) return {};
  PatchInfo info;
  ReleaseManifest manifest;
  AcceptedSerial kept;
  if (ReadVerified(installDir, &info, &manifest, nullptr)) {
    kept.known = true;
    kept.serial = manifest.serial;
  }
  return kept;
}
