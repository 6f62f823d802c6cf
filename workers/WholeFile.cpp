#include "workers/WholeFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "archive/Adler32.h"
#include "archive/FileDigests.h"
#include "archive/Fingerprint.h"
#include "archive/MassFile.h"
#include "archive/Merge.h"
#include "platform/Errors.h"
#include "platform/FileNames.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/System.h"

namespace {

// The record of a partial says what the partial is meant to become, and that
// it is the patcher's: every record starts with this, and a partial without
// such a record is not the patcher's. It is the partial's note where the file
// system keeps notes, and otherwise a file beside it (PartialRecordPath).
constexpr char kRecordMagic[] = "ostrend-partial 1";
// A record is one short line; anything longer is not one of ours.
constexpr uint32_t kRecordLimit = 256;
// Room the record's name needs beyond the partial's.
constexpr size_t kRecordRoom = sizeof platform::kRecordSuffix - 1;

// unordered: the record of a partial written out of order, which nothing continues.
std::string RecordText(const FileFingerprint& expected, bool unordered = false) {
  char text[160];
  std::snprintf(text, sizeof text, "%s %d %08x %08x %d %d %u%s\n", kRecordMagic, expected.size, expected.checksum,
                expected.fileTime, expected.checksumSize, expected.checksumCount, unsigned{expected.invalid},
                unordered ? " unordered" : "");
  return text;
}

// The text of a record file; empty when there is none (or it cannot be read).
std::string ReadRecordFile(const std::string& path) {
  std::unique_ptr<platform::File> file = platform::Fs().Open(path, platform::OpenMode::Read);
  if (!file) return {};
  std::string text(kRecordLimit, '\0');
  uint32_t got = 0;
  if (!file->Read(text.data(), kRecordLimit, &got)) return {};
  text.resize(got);
  return text;
}

// The record of partial: its note, or else the file beside it; empty when
// there is neither.
std::string RecordOf(const std::string& partial) {
  std::string note;
  if (platform::Fs().ReadNote(partial, &note)) return note;
  return ReadRecordFile(PartialRecordPath(partial));
}

bool IsOurs(const std::string& record) { return record.rfind(kRecordMagic, 0) == 0; }

bool WriteRecordFile(const std::string& path, const std::string& text) {
  std::unique_ptr<platform::File> file = platform::Fs().Open(path, platform::OpenMode::CreateNew);
  return file && file->Write(text.data(), static_cast<uint32_t>(text.size()));
}

// Takes over what lies at partial's name for expected. *file and *have are
// the open partial and its length when it is the patcher's and its record
// names expected. A partial of the patcher's for something else, longer than
// expected or not a plain file of its own is thrown away, and so is a file
// that is not the patcher's when other says so. False, touching nothing, when
// the file at partial's name is not the patcher's and is to be left alone.
bool TakeOver(const std::string& partial, const FileFingerprint& expected, OtherFile other,
              std::unique_ptr<platform::File>* file, uint32_t* have) {
  *have = 0;
  platform::FileInfo info;
  if (!platform::Fs().Stat(partial, &info)) return true;  // nothing there to continue
  const std::string record = RecordOf(partial);
  if (!IsOurs(record) && other == OtherFile::LeaveAlone) {
    platform::SetLastError(platform::kErrorFileExists);
    return false;
  }
  uint64_t length = 0;
  if (record == RecordText(expected) && !info.isFolder) {
    // Never through a link, nor into a file that has other names.
    *file = platform::Fs().Open(partial, platform::OpenMode::ReadWrite);
    if (*file && (*file)->Length(&length) && length <= static_cast<uint64_t>(expected.size)) {
      *have = static_cast<uint32_t>(length);
      return true;
    }
    file->reset();
  }
  DiscardPartial(partial);
  return true;
}

// Makes partial anew for expected, with its record: as its note where the
// file system keeps notes, otherwise in a file beside it, written first so that
// the partial never lies there without it. *why says what failed.
std::unique_ptr<platform::File> CreatePartial(const std::string& partial, const std::string& recordText,
                                              std::string* why) {
  std::unique_ptr<platform::File> file = platform::Fs().CreateWithNote(partial, recordText);
  if (file) return file;
  const std::string record = PartialRecordPath(partial);
  if (!WriteRecordFile(record, recordText)) {
    *why = "writing " + platform::NativePath(record) + ": " + platform::LastErrorText();
    return nullptr;
  }
  // Whatever had its name (a link) is gone first.
  file = platform::Fs().Open(partial, platform::OpenMode::CreateNew);
  if (!file) *why = "creating " + platform::NativePath(partial) + ": " + platform::LastErrorText();
  return file;
}

// "bytes <first>-<size - 1>/<size>", exactly as a server states the rest of the file.
std::string RestRange(uint32_t first, uint32_t size) {
  return "bytes " + std::to_string(first) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
}

// The Adler-32 and the digests asked for of the bytes passed in, in order.
// Computed on the thread that receives the bytes: the digests keep well ahead
// of a transfer, and a thread of their own would hold buffers of its own for
// every worker.
class CPartialDigests {
 public:
  explicit CPartialDigests(DigestKinds kinds) {
    if (kinds.sha256 || kinds.sha1) hasher = std::make_unique<CFileHasher>(kinds);
  }
  void Update(const void* data, size_t size) {
    adler = AdlerUpdate(adler, data, size);
    if (hasher) hasher->Update(data, size);
  }
  uint32_t Adler() const { return adler; }
  FileDigests Final() { return hasher ? hasher->Final() : FileDigests{}; }

 private:
  uint32_t adler = kAdlerInitial;
  std::unique_ptr<CFileHasher> hasher;
};

// Reads length bytes of file from its start into digests; the position ends
// after them. False when the file cannot be read that far.
bool DigestFrom(platform::File& file, uint32_t length, CPartialDigests& digests) {
  if (!file.Seek(0)) return false;
  std::vector<uint8_t> block(std::min<uint32_t>(length, 1u << 20));
  for (uint32_t left = length; left > 0;) {
    const uint32_t want = std::min<uint32_t>(left, static_cast<uint32_t>(block.size()));
    uint32_t got = 0;
    if (!file.Read(block.data(), want, &got) || got != want) return false;
    digests.Update(block.data(), want);
    left -= want;
  }
  return true;
}

// A partial whose writes also pass its bytes to digests, as long as they
// follow one another from where the digests stand (ReadToFile writes so).
class CDigestingFile : public platform::File {
 public:
  CDigestingFile(platform::File& base, CPartialDigests& digests, uint64_t digested)
      : base(base), digests(digests), position(base.Tell()), digested(digested) {}
  // Whether every byte written so far went to the digests in order.
  bool InOrder() const { return inOrder; }

  bool Read(void* buffer, uint32_t size, uint32_t* got) override {
    const bool ok = base.Read(buffer, size, got);
    position = base.Tell();
    return ok;
  }
  bool Write(const void* buffer, uint32_t size) override {
    if (!base.Write(buffer, size)) {
      inOrder = false;
      return false;
    }
    if (position != digested) inOrder = false;
    if (inOrder) digests.Update(buffer, size);
    position += size;
    digested = position;
    return true;
  }
  bool Seek(uint64_t to) override {
    position = to;
    return base.Seek(to);
  }
  uint64_t Tell() const override { return base.Tell(); }
  bool Length(uint64_t* length) override { return base.Length(length); }
  bool Truncate() override { return base.Truncate(); }
  bool Flush() override { return base.Flush(); }
  void StartFlush() override { base.StartFlush(); }

 private:
  platform::File& base;
  CPartialDigests& digests;
  uint64_t position;
  uint64_t digested;  // the bytes the digests hold
  bool inOrder = true;
};

// Judges a complete partial (size bytes, whose Adler-32 is adler) as target:
// a plain file by its length and Adler-32, an archive by its header and table.
// A partial that fails is thrown away.
bool Verified(const std::string& partial, const std::string& target, const FileFingerprint& expected,
              uint32_t adler, const FingerprintStores& stores) {
  FileFingerprint print;
  if (CMassFile::IsArchivePath(target)) {
    print = ComputeFingerprintAs(partial, target, stores);
  } else {
    print.checksum = adler;
    print.size = expected.size;
  }
  if (print == expected) return true;
  DiscardPartial(partial);
  return false;
}

}  // namespace

std::string PartialPath(const std::string& target) {
  return platform::SiblingPath(target, platform::kPartialSuffix, kRecordRoom);
}
std::string PartialRecordPath(const std::string& partial) { return partial + platform::kRecordSuffix; }
std::string DeltaPartialPath(const std::string& target) {
  return platform::SiblingPath(target, std::string(".delta") + platform::kPartialSuffix, kRecordRoom);
}

std::unique_ptr<platform::File> CreateUnorderedPartial(const std::string& partial, const FileFingerprint& expected,
                                                       std::string* why) {
  switch (OwnerOfPartial(partial)) {
    case PartialOwner::Foreign:
      platform::SetLastError(platform::kErrorFileExists);
      *why = platform::NativePath(partial) + " is not the patcher's (no record of its own)";
      return nullptr;
    case PartialOwner::Ours:
      DiscardPartial(partial);
      break;
    case PartialOwner::None:
      break;
  }
  const std::string folder = platform::FolderOf(partial);
  if (!folder.empty() && !platform::FolderExists(folder) && !platform::CreateFolders(folder)) {
    *why = "creating the folder " + platform::NativePath(folder) + ": " + platform::LastErrorText();
    return nullptr;
  }
  return CreatePartial(partial, RecordText(expected, true), why);
}

PartialOwner OwnerOfPartial(const std::string& partial) {
  platform::FileInfo info;
  if (!platform::Fs().Stat(partial, &info)) return PartialOwner::None;
  return IsOurs(RecordOf(partial)) ? PartialOwner::Ours : PartialOwner::Foreign;
}

uint64_t PartialProgress(const std::string& partial, const FileFingerprint& expected) {
  platform::FileInfo info;
  if (expected.size < 0 || !platform::Fs().Stat(partial, &info) || info.isFolder ||
      info.length > static_cast<uint64_t>(expected.size) ||
      RecordOf(partial) != RecordText(expected)) {
    return 0;
  }
  return info.length;
}

void DiscardPartial(const std::string& partial) {
  // The partial first: a partial without its record is never continued. Its
  // note goes with it.
  platform::DeleteFileForced(partial);
  platform::DeleteFileForced(PartialRecordPath(partial));
}

bool FetchToPartial(KHttpSession& session, const std::string& remote, const std::string& partial,
                    const std::string& target, const FileFingerprint& expected, const FingerprintStores& stores,
                    const ProgressCallback& progress, OtherFile other, std::string* why, DigestKinds kinds,
                    FileDigests* digests, PartialFlush flush) {
  const auto fail = [why](std::string reason) {
    if (why) *why = std::move(reason);
    return false;
  };
  // The file a system error is about, with that error: "writing F: ...".
  const auto systemError = [](const char* doing, const std::string& path) {
    return std::string(doing) + " " + platform::NativePath(path) + ": " + platform::LastErrorText();
  };
  if (expected.size < 0) return fail("the patch info lists no size");
  const uint32_t size = static_cast<uint32_t>(expected.size);
  if (!digests) kinds = {false, false};
  CPartialDigests passed(kinds);
  std::unique_ptr<platform::File> file;  // the partial, when it is continued
  const auto verified = [&] {
    if (!Verified(partial, target, expected, passed.Adler(), stores)) {
      return fail(platform::NativePath(partial) + " does not match the patch info's size and checksum");
    }
    if (digests) *digests = passed.Final();
    return true;
  };
  // The bytes an earlier attempt left are read once, into the digests; a
  // partial that cannot be read is thrown away.
  const auto digestKept = [&](uint32_t length) {
    if (DigestFrom(*file, length, passed)) return true;
    const std::string reason = systemError("reading", partial);
    file.reset();
    DiscardPartial(partial);
    return fail(reason);
  };
  uint32_t have = 0;
  if (!TakeOver(partial, expected, other, &file, &have)) {
    return fail(platform::NativePath(partial) + " is not the patcher's (no record of its own)");
  }
  // On the disk before it can replace anything (flush Now), or on its way
  // there (Started), so that a power cut never leaves a renamed but empty
  // target.
  const auto toDisk = [&] {
    if (flush == PartialFlush::Now) return file->Flush();
    file->StartFlush();
    return true;
  };
  // Read before the request, so that the server is not kept waiting.
  if (have > 0 && !digestKept(have)) return false;
  if (file && have == size) {
    // Complete already (the last attempt, or a run killed before it flushed,
    // ended between its read and its rename).
    if (!toDisk()) {
      const std::string reason = systemError("flushing", partial);
      file.reset();
      return fail(reason);
    }
    file.reset();
    if (progress) progress(1.0f);
    return verified();
  }

  KHttpSession::Reply reply;
  if (!session.OpenRequest(remote, have > 0 ? static_cast<int32_t>(have) : -1, -1, &reply)) {
    // The server will not give this range (416, say): the next attempt starts
    // over. A failure without a status (no connection) keeps the partial.
    if (have > 0 && reply.refusedStatus != 0) {
      file.reset();
      DiscardPartial(partial);
    }
    return fail(session.FailureReason());
  }
  const uint32_t length = reply.length;
  const bool rest = session.ReplyStatus() == 206;
  if (have > 0 && rest) {
    if (session.ReplyContentRange() != RestRange(have, size) || length != size - have) {
      // Another part than asked for: the partial cannot be continued from this reply.
      session.NoteRefusal("a part other than the rest of the " + std::to_string(size) + " bytes");
      const std::string reason = session.FailureReason();
      session.CloseRequest();
      file.reset();
      DiscardPartial(partial);
      return fail(reason);
    }
  } else if (rest || length != size) {
    // A whole body must be exactly the signed size, checked before anything is written.
    session.NoteRefusal(rest ? std::string("a part where the whole file was asked for")
                             : std::to_string(length) + " bytes where the patch info lists " + std::to_string(size));
    const std::string reason = session.FailureReason();
    session.CloseRequest();
    return fail(reason);
  } else if (have > 0) {
    // The whole file again: start over.
    have = 0;
    passed = CPartialDigests(kinds);
  }

  const std::string folder = platform::FolderOf(partial);
  if (!folder.empty() && !platform::FolderExists(folder) && !platform::CreateFolders(folder)) {
    const std::string reason = systemError("creating the folder", folder);
    session.CloseRequest();
    return fail(reason);
  }
  if (!file) {
    std::string reason;
    file = CreatePartial(partial, RecordText(expected), &reason);
    if (!file) {
      session.CloseRequest();
      return fail(reason);
    }
  }
  if (!file->Seek(have) || !file->Truncate()) {
    const std::string reason = systemError("writing", partial);
    session.CloseRequest();
    return fail(reason);
  }
  CDigestingFile digesting(*file, passed, have);
  const bool read = session.ReadToFile(&digesting, static_cast<int32_t>(size - have), progress,
                                       static_cast<int32_t>(have), static_cast<int32_t>(size));
  const bool flushed = read && toDisk();
  uint64_t written = 0;
  const bool whole = flushed && file->Length(&written) && written == size;
  bool digested = whole;
  if (whole && !digesting.InOrder()) {
    // Bytes that did not pass in order (never, as ReadToFile writes) are read once.
    passed = CPartialDigests(kinds);
    digested = DigestFrom(*file, size, passed);
  }
  const std::string reason = !read      ? session.FailureReason()
                             : !flushed ? systemError("flushing", partial)
                             : !whole   ? platform::NativePath(partial) + " is not " + std::to_string(size) + " bytes long"
                             : !digested ? systemError("reading", partial)
                                         : "";
  file.reset();
  session.CloseRequest();
  if (!digested) return fail(reason);
  return verified();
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

}  // namespace

void RemoveStalePartials(const std::string& installDir, const FingerprintMap& listed, const FingerprintMap& keep) {
  // Relative folders ("" or "data\sub\") holding listed files.
  std::set<std::string> folders = {""};
  for (const auto& entry : listed) {
    const size_t slash = entry.first.rfind('\\');
    if (slash != std::string::npos) folders.insert(entry.first.substr(0, slash + 1));
  }
  // What lies there first, by relative lower-case name: usually nothing, so a
  // large release holds no second list of its names for this.
  struct Found {
    std::string folder, name;
    bool record;
  };
  std::vector<Found> found;
  platform::FileSystem& fs = platform::Fs();
  const std::string recordEnding = std::string(platform::kPartialSuffix) + platform::kRecordSuffix;
  for (const std::string& folder : folders) {
    std::vector<std::string> partials, records;
    if (!fs.List(installDir + folder, std::string("*") + platform::kPartialSuffix, &partials)) partials.clear();
    if (!fs.List(installDir + folder, "*" + recordEnding, &records)) records.clear();
    for (std::string& name : partials) found.push_back({folder, std::move(name), false});
    for (std::string& name : records) found.push_back({folder, std::move(name), true});
  }
  if (found.empty()) return;
  // The partials found that will be continued.
  std::set<std::string> there, continued;
  for (const Found& item : found) {
    const std::string relative = item.folder + platform::AsciiLower(item.name);
    there.insert(item.record ? Without(relative, platform::kRecordSuffix) : relative);
  }
  for (const auto& entry : keep) {
    for (std::string partial : {PartialPath(entry.first), DeltaPartialPath(entry.first)}) {
      partial = platform::AsciiLower(partial);
      if (there.count(partial)) continued.insert(std::move(partial));
    }
  }
  for (const Found& item : found) {
    const std::string relative = item.folder + platform::AsciiLower(item.name);
    const std::string path = installDir + item.folder + item.name;
    if (!item.record) {
      if (listed.count(relative) || continued.count(relative)) continue;  // a file of the release, or to be continued
      if (IsOurs(RecordOf(path))) DiscardPartial(path);
      continue;
    }
    const std::string partial = Without(relative, platform::kRecordSuffix);
    if (listed.count(relative) || continued.count(partial)) continue;
    if (!platform::FileExists(path) || !IsOurs(ReadRecordFile(path))) continue;
    if (listed.count(partial)) {
      platform::DeleteFileForced(path);  // the partial's name is a file of the release
    } else {
      DiscardPartial(Without(path, platform::kRecordSuffix));
    }
  }
}

void RemoveStaleMergeTemporaries(const std::string& installDir, const FingerprintMap& listed,
                                 const FingerprintMap& keep) {
  for (const auto& entry : listed) {
    if (!CMassFile::IsArchivePath(entry.first) || keep.count(entry.first)) continue;
    const std::string temporary = MergeTemporaryPath(installDir + entry.first);
    if (listed.count(platform::AsciiLower(temporary.substr(installDir.size())))) continue;
    // Nothing there counts as removed; a folder stays.
    platform::DeleteFileForced(temporary);
  }
}
