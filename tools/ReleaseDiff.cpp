#include "tools/ReleaseDiff.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/FileFingerprint.h"
#include "archive/MassFile.h"
#include "archive/Merge.h"
#include "meta/Manifest.h"
#include "meta/PatchInfo.h"
#include "meta/PatchInfoDoc.h"
#include "platform/Paths.h"
#include "tools/Files.h"
#include "tools/ReleaseManifest.h"

namespace {

// The release's patch info, and its manifest as verify judges it: *found
// when the release holds one, manifest->present when it also verifies, else
// *manifestWhy says why not.
bool ReadRelease(const std::string& release, std::string_view publicKey, PatchInfo* info, bool* found,
                 ReleaseManifest* manifest, std::string* manifestWhy, std::string* error) {
  std::string document, why;
  if (!ReadWholeFile(release + "/" + kPatchInfoName, &document, error)) return false;
  PatchRevisions revisions;
  if (!ParsePatchInfo(document, publicKey, *info, &revisions, &why)) {
    *error = release + "/" + kPatchInfoName + ": " + why;
    return false;
  }
  std::vector<std::string> differences;
  ReadReleaseManifest(release, publicKey, info->files, revisions, found, manifest, &differences);
  if (!differences.empty()) *manifestWhy = differences.front();
  return true;
}

// Why the patcher refuses the newer release once it has accepted the older
// one's manifest (meta/Manifest.h): "" when it does not.
std::string Refusal(const ReleaseManifest& older, bool newerFound, const ReleaseManifest& newer,
                    const std::string& newerWhy) {
  if (newerFound && !newer.present) return "its manifest does not verify: " + newerWhy;
  if (!older.present) return "";
  if (!newerFound) return "it carries no manifest, and the old release's (serial " + std::to_string(older.serial) +
                          ") was accepted";
  if (newer.serial < older.serial) {
    return "its manifest serial " + std::to_string(newer.serial) + " is lower than the old release's " +
           std::to_string(older.serial);
  }
  return "";
}

// What the patcher fetches to turn the older release's copy of name into the
// newer one's, as PatchFile decides: a merge when the old archive opens and the
// new table is one the merge rebuilds byte for byte, else the whole file.
void CountFetch(const std::string& older, const std::string& newer, const std::string& name,
                const FileFingerprint& expected, ReleaseDiffFile* file) {
  file->bytes = static_cast<uint64_t>(expected.size);
  if (!CMassFile::IsArchivePath(name)) return;
  CMassFile local, server;
  if (!local.OpenLocal(older + "/" + platform::ToSlashes(name)) ||
      !server.OpenLocal(newer + "/" + platform::ToSlashes(name))) {
    return;
  }
  // The merge reads the server's header and table first, also when it then
  // finds a table it cannot rebuild and downloads the archive whole.
  const uint64_t head = kArchiveHeaderSize + uint64_t{server.tableSize};
  ArchiveHeader rebuilt;
  ComposeArchiveHead(VersionOfMagic(server.magic.data()), server.entries, &rebuilt);
  if (rebuilt.tableChecksum != expected.checksum) {
    file->bytes += head;
    return;
  }
  const MergeFetchPlan plan = PlanMergeFetch(local.entries, local.length, server.entries);
  file->bytes = head + plan.bytes;
  file->merged = true;
  file->fetchedEntries = plan.entries;
  file->entries = static_cast<uint32_t>(server.entries.size());
  file->requests = plan.requests;
}

}  // namespace

bool DiffReleases(const std::string& older, const std::string& newer, std::string_view publicKey, ReleaseDiff* diff,
                  std::string* error) {
  PatchInfo before, after;
  bool olderFound = false, newerFound = false;
  ReleaseManifest olderManifest, newerManifest;
  std::string olderWhy, newerWhy;
  if (!ReadRelease(older, publicKey, &before, &olderFound, &olderManifest, &olderWhy, error) ||
      !ReadRelease(newer, publicKey, &after, &newerFound, &newerManifest, &newerWhy, error)) {
    return false;
  }
  diff->files.clear();
  diff->bytes = 0;
  diff->refusal = Refusal(olderManifest, newerFound, newerManifest, newerWhy);
  auto was = before.files.begin();
  auto is = after.files.begin();
  while (was != before.files.end() || is != after.files.end()) {
    ReleaseDiffFile file;
    if (is == after.files.end() || (was != before.files.end() && was->first < is->first)) {
      file.change = ReleaseDiffFile::Change::Removed;
      file.name = (was++)->first;
    } else if (was == before.files.end() || is->first < was->first) {
      file.change = ReleaseDiffFile::Change::Added;
      file.name = is->first;
      file.bytes = static_cast<uint64_t>(is->second.size);
      ++is;
    } else {
      const bool same = was->second == is->second;
      ++was;
      if (same) {
        ++is;
        continue;
      }
      file.change = ReleaseDiffFile::Change::Changed;
      file.name = is->first;
      CountFetch(older, newer, is->first, is->second, &file);
      ++is;
    }
    diff->bytes += file.bytes;
    diff->files.push_back(std::move(file));
  }
  return true;
}
