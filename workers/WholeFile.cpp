#include "workers/WholeFile.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <vector>

#include "archive/Fingerprint.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace {

constexpr char kPartialExtension[] = ".part";
constexpr char kRecordExtension[] = ".info";
// Every record starts with this; a file without it is not ours.
constexpr char kRecordMagic[] = "ostrend-partial 1";
// A record is one short line; anything longer is not one of ours.
constexpr uint32_t kRecordLimit = 256;

std::string RecordText(const FileFingerprint& expected) {
  char text[160];
  std::snprintf(text, sizeof text, "%s %d %08x %08x %d %d %u\n", kRecordMagic, expected.size, expected.checksum,
                expected.fileTime, expected.checksumSize, expected.checksumCount, unsigned{expected.invalid});
  return text;
}

// The record's text; empty when there is none (or it cannot be read).
std::string ReadRecord(const std::string& path) {
  std::unique_ptr<platform::File> file = platform::Fs().Open(path, platform::OpenMode::Read);
  if (!file) return {};
  std::string text(kRecordLimit, '\0');
  uint32_t got = 0;
  if (!file->Read(text.data(), kRecordLimit, &got)) return {};
  text.resize(got);
  return text;
}

bool IsOurRecord(const std::string& path) { return ReadRecord(path).rfind(kRecordMagic, 0) == 0; }

bool WriteRecord(const std::string& path, const FileFingerprint& expected) {
  std::unique_ptr<platform::File> file = platform::Fs().Open(path, platform::OpenMode::CreateAlways);
  const std::string text = RecordText(expected);
  return file && file->Write(text.data(), static_cast<uint32_t>(text.size()));
}

// The length of what partial holds towards expected: 0 after throwing away a
// partial that is not for expected (another record, none, or too long).
// *recorded tells whether the record for expected is already there.
uint32_t UsablePrefix(const std::string& partial, const FileFingerprint& expected, bool* recorded) {
  const std::string record = PartialRecordPath(partial);
  *recorded = ReadRecord(record) == RecordText(expected);
  platform::FileInfo info;
  const bool exists = platform::Fs().Stat(partial, &info) && !info.isFolder;
  if (*recorded && (!exists || info.length <= static_cast<uint64_t>(expected.size))) {
    return exists ? static_cast<uint32_t>(info.length) : 0;
  }
  DiscardPartial(partial);
  *recorded = false;
  return 0;
}

// "bytes <first>-<size - 1>/<size>", exactly as a server states the rest of the file.
std::string RestRange(uint32_t first, uint32_t size) {
  return "bytes " + std::to_string(first) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
}

bool Verified(const std::string& partial, const std::string& target, const FileFingerprint& expected) {
  if (ComputeFingerprintAs(partial, target) == expected) return true;
  DiscardPartial(partial);
  return false;
}

}  // namespace

std::string PartialPath(const std::string& target) { return target + kPartialExtension; }
std::string PartialRecordPath(const std::string& partial) { return partial + kRecordExtension; }

void DiscardPartial(const std::string& partial) {
  // The partial first: a partial without its record is never continued.
  platform::DeleteFileForced(partial);
  platform::DeleteFileForced(PartialRecordPath(partial));
}

bool FetchToPartial(KHttpSession& session, const std::string& remote, const std::string& partial,
                    const std::string& target, const FileFingerprint& expected, const ProgressCallback& progress) {
  if (expected.size < 0) return false;
  const uint32_t size = static_cast<uint32_t>(expected.size);
  bool recorded = false;
  uint32_t have = UsablePrefix(partial, expected, &recorded);
  if (have > 0 && have == size) {
    // Complete already (the last attempt ended between its read and its rename).
    if (progress) progress(1.0f);
    return Verified(partial, target, expected);
  }

  // A status refused by OpenRequest lands in reply; a failure without one
  // (no connection) leaves it at 0.
  uint32_t reply = 0;
  if (!session.OpenRequest(remote, have > 0 ? static_cast<int32_t>(have) : -1, -1, &reply, 0)) {
    // The server will not give this range (416, say): the next attempt starts over.
    if (have > 0 && reply != 0) DiscardPartial(partial);
    return false;
  }
  const uint32_t length = reply;
  const bool rest = session.ReplyStatus() == 206;
  if (have > 0 && rest) {
    if (session.ReplyContentRange() != RestRange(have, size) || length != size - have) {
      // Another part than asked for: the partial cannot be continued from this reply.
      session.CloseRequest();
      DiscardPartial(partial);
      return false;
    }
  } else if (rest || length != size) {
    // A whole body must be exactly the signed size, checked before anything is written.
    session.CloseRequest();
    return false;
  } else {
    have = 0;  // the whole file again: start over
  }

  const std::string folder = platform::FolderOf(partial);
  if ((!folder.empty() && !platform::FolderExists(folder) && !platform::CreateFolders(folder)) ||
      (!recorded && !WriteRecord(PartialRecordPath(partial), expected))) {
    session.CloseRequest();
    return false;
  }
  std::unique_ptr<platform::File> file = platform::Fs().Open(partial, platform::OpenMode::OpenAlways);
  if (!file || !file->Seek(have) || !file->Truncate()) {
    session.CloseRequest();
    return false;
  }
  const bool read = session.ReadToFile(file.get(), static_cast<int32_t>(size - have), progress,
                                       static_cast<int32_t>(have), static_cast<int32_t>(size));
  // On the disk before it can replace anything, so that a power cut never
  // leaves a renamed but empty target.
  const bool flushed = read && file->Flush();
  file.reset();
  session.CloseRequest();
  if (!flushed) return false;
  return Verified(partial, target, expected);
}

bool ReplaceWithPartial(const std::string& partial, const std::string& target) {
  platform::FileSystem& fs = platform::Fs();
  platform::FileInfo info;
  if (fs.Stat(target, &info) && info.readOnly) fs.SetReadOnly(target, false);
  if (!fs.Move(partial, target, true)) return false;
  platform::DeleteFileForced(PartialRecordPath(partial));
  return true;
}

namespace {

// name without its last suffix; suffix must end it.
std::string Without(const std::string& name, const std::string& suffix) {
  return name.substr(0, name.size() - suffix.size());
}

std::string AsciiLowerName(std::string name) {
  for (char& c : name) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return name;
}

}  // namespace

void RemoveStalePartials(const std::string& installDir, const FingerprintMap& listed, const FingerprintMap& keep) {
  // Relative folders ("" or "data\sub\") holding listed files.
  std::set<std::string> folders = {""};
  for (const auto& entry : listed) {
    const size_t slash = entry.first.rfind('\\');
    if (slash != std::string::npos) folders.insert(entry.first.substr(0, slash + 1));
  }
  platform::FileSystem& fs = platform::Fs();
  const std::string partialRecord = std::string(kPartialExtension) + kRecordExtension;
  for (const std::string& folder : folders) {
    const std::string here = installDir + folder;
    std::vector<std::string> partials, records;
    if (!fs.List(here, std::string("*") + kPartialExtension, &partials)) partials.clear();
    if (!fs.List(here, "*" + partialRecord, &records)) records.clear();
    for (const std::string& name : partials) {
      const std::string relative = folder + AsciiLowerName(name);
      const std::string target = Without(relative, kPartialExtension);
      if (listed.count(relative) || keep.count(target)) continue;  // a file of the release, or to be continued
      const std::string path = here + name;
      if (listed.count(target) || IsOurRecord(PartialRecordPath(path))) DiscardPartial(path);
    }
    for (const std::string& name : records) {
      const std::string relative = folder + AsciiLowerName(name);
      const std::string target = Without(relative, partialRecord);
      if (listed.count(relative) || keep.count(target)) continue;
      const std::string path = here + name;
      if (!platform::FileExists(path) || !IsOurRecord(path)) continue;
      if (listed.count(Without(relative, kRecordExtension))) {
        platform::DeleteFileForced(path);  // the partial's name is a file of the release
      } else {
        DiscardPartial(Without(path, kRecordExtension));
      }
    }
  }
}
