#include "tools/ReleaseDiff.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "archive/ArchiveFormat.h"
#include "archive/FileFingerprint.h"
#include "archive/MassFile.h"
#include "archive/Merge.h"
#include "meta/PatchInfo.h"
#include "meta/PatchInfoDoc.h"
#include "platform/Paths.h"
#include "tools/Files.h"

namespace {

bool ReadRelease(const std::string& release, std::string_view publicKey, PatchInfo* info, std::string* error) {
  std::string document, why;
  if (!ReadWholeFile(release + "/" + kPatchInfoName, &document, error)) return false;
  if (!ParsePatchInfo(document, publicKey, *info, nullptr, &why)) {
    *error = release + "/" + kPatchInfoName + ": " + why;
    return false;
  }
  return true;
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
  if (!ReadRelease(older, publicKey, &before, error) || !ReadRelease(newer, publicKey, &after, error)) return false;
  diff->files.clear();
  diff->bytes = 0;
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
