// CMassFile::Merge: rebuilds a local archive as the server's copy describes it,
// copying what the local archive already holds and fetching the rest by ranges.
#include "archive/Merge.h"

#include <memory>

#include "archive/Adler32.h"
#include "archive/MassFile.h"
#include "net/HttpSession.h"
#include "platform/FileSystem.h"
#include "platform/System.h"

LocalEntryIndex BuildLocalEntryIndex(const std::vector<MassFileEntry>& entries) {
  LocalEntryIndex index;
  index.reserve(entries.size());
  for (const MassFileEntry& entry : entries) index.try_emplace(platform::AsciiUpper(entry.name), &entry);
  return index;
}

const MassFileEntry* FindLocalEntry(const LocalEntryIndex& index, const std::string& name) {
  const auto found = index.find(platform::AsciiUpper(name));
  return found == index.end() ? nullptr : found->second;
}

bool IsReusableEntry(const MassFileEntry* local, const MassFileEntry& remote) {
  return local && local->checksum == remote.checksum && local->algorithm == remote.algorithm &&
         local->compressedSize == remote.compressedSize && local->size == remote.size;
}

namespace {

constexpr uint32_t kCopyChunk = 4096;

// Swallows what is written to it: the part of a whole-body reply that lies
// before the wanted range is read through it.
class DiscardFile : public platform::File {
 public:
  bool Read(void*, uint32_t, uint32_t* got) override {
    *got = 0;
    return true;
  }
  bool Write(const void*, uint32_t size) override {
    position += size;
    return true;
  }
  bool Seek(uint64_t to) override {
    position = to;
    return true;
  }
  uint64_t Tell() const override { return position; }
  bool Length(uint64_t* length) override {
    *length = position;
    return true;
  }
  bool Truncate() override { return true; }
  bool Flush() override { return true; }

 private:
  uint64_t position = 0;
};

// One merge in progress: the output and the bookkeeping of what it holds.
class CMergeRun {
 public:
  CMergeRun(KHttpSession& session, const std::string& url, platform::File& output, const ProgressCallback& progress,
            int64_t total)
      : session(session), url(url), output(output), progress(progress), total(total) {}

  // Fetches the pending range, if any, to the output's current position.
  bool FetchPending() {
    if (pending.Empty()) return true;
    // Entries without stored bytes need no request (a range of length 0 would be
    // sent as an open-ended one).
    if (pending.length <= 0) {
      pending.Clear();
      return true;
    }
    uint32_t replyLength = 0;
    if (!session.OpenRequest(url, pending.start, pending.length, &replyLength, 0)) return false;
    bool ok = true;
    // A server or proxy may answer a range request with the whole body; its
    // bytes up to the range's start are passed over.
    if (replyLength > static_cast<uint32_t>(pending.length)) {
      DiscardFile skipped;
      ok = replyLength >= uint64_t(pending.start) + uint64_t(pending.length) &&
           session.ReadToFile(&skipped, pending.start, nullptr, 0, pending.start);
    }
    ok = ok && session.ReadToFile(&output, pending.length, progress, static_cast<int32_t>(done),
                                  static_cast<int32_t>(total));
    session.CloseRequest();
    if (!ok) return false;
    position += pending.length;
    done += pending.length;
    pending.Clear();
    return true;
  }

  // Copies local's stored bytes to the output. *adler gets their checksum.
  bool CopyLocal(platform::File& local, const MassFileEntry& entry, uint32_t* adler) {
    if (entry.compressedSize < 0 || entry.offset < 0 || !local.Seek(static_cast<uint64_t>(entry.offset))) {
      return false;
    }
    uint8_t chunk[kCopyChunk];
    uint32_t sum = kAdlerInitial;
    for (uint32_t left = static_cast<uint32_t>(entry.compressedSize); left > 0;) {
      const uint32_t want = left < kCopyChunk ? left : kCopyChunk;
      uint32_t got = 0;
      if (!local.Read(chunk, want, &got) || got != want || !output.Write(chunk, want)) return false;
      sum = AdlerUpdate(sum, chunk, want);
      left -= want;
    }
    *adler = sum;
    return true;
  }

  // Reports done / total; false when the callback asks to stop. Without bytes in
  // the archive there is no fraction to report.
  bool Report() {
    if (!progress || total <= 0) return true;
    return progress(static_cast<float>(static_cast<double>(done) / static_cast<double>(total)));
  }

  PendingRange pending;
  int32_t position = 0;
  int64_t done = 0;  // bytes accounted for; never more than total

 private:
  KHttpSession& session;
  const std::string& url;
  platform::File& output;
  const ProgressCallback& progress;
  const int64_t total;
};

}  // namespace

bool CMassFile::Merge(const std::string& target, CMassFile& local, const ProgressCallback& progress) {
  if (!session) return false;
  // Every range, position and byte count below stays within 32 bits only for
  // entries that fit in an archive; others are refused before anything is made.
  uint32_t serverEnd = 0;
  if (!ArchiveDataEnd(tableSize, entries, &serverEnd)) return false;
  const std::string temporary = target + ".tmp";
  std::unique_ptr<platform::File> output = platform::Fs().Open(temporary, platform::OpenMode::CreateAlways);
  if (!output) return false;
  std::unique_ptr<CMassFile> check;
  auto fail = [&] {
    output.reset();
    check.reset();
    platform::DeleteFileForced(temporary);
    return false;
  };

  const LocalEntryIndex index = BuildLocalEntryIndex(local.entries);
  ArchiveHeader header;
  const std::string head = ComposeArchiveHead(VersionOfMagic(magic.data()), entries, &header);
  fileTimeSum = header.fileTimeSum;
  tableChecksum = header.tableChecksum;
  tableSize = header.tableSize;
  int64_t total = 0;
  for (const MassFileEntry& entry : entries) total += entry.compressedSize;
  if (!output->Write(head.data(), static_cast<uint32_t>(head.size()))) return fail();

  CMergeRun run(*session, url, *output, progress, total);
  run.position = static_cast<int32_t>(head.size());
  if (progress) progress(0.0f);
  for (const MassFileEntry& entry : entries) {
    const MassFileEntry* copy = FindLocalEntry(index, entry.name);
    if (!IsReusableEntry(copy, entry)) {
      run.pending.Add(entry);
      continue;
    }
    if (!run.FetchPending()) return fail();
    uint32_t adler = 0;
    if (!local.file || !run.CopyLocal(*local.file, *copy, &adler)) return fail();
    if (adler == entry.checksum) {
      run.position += entry.compressedSize;
      run.done += entry.compressedSize;
      if (!run.Report()) return fail();
    } else {
      // The local copy is damaged: fetch this entry from the server instead.
      if (!output->Seek(static_cast<uint64_t>(run.position))) return fail();
      run.pending.Add(entry);
    }
  }
  if (!run.pending.Empty()) {
    if (!run.FetchPending() || !run.Report()) return fail();
  }

  // On disk before it is read back, so that the rename below never exposes a
  // file whose bytes a crash could still lose.
  if (!output->Flush()) return fail();
  output.reset();
  check = std::make_unique<CMassFile>();
  bool needsRepair = false;
  if (!check->OpenLocal(temporary, &needsRepair) || needsRepair || check->entries.size() != entries.size() ||
      check->FileTimeSum() != header.fileTimeSum || check->tableChecksum != tableChecksum ||
      check->tableSize != tableSize || check->length != length || !check->VerifyEntries()) {
    return fail();
  }
  check.reset();

  // One rename replaces the target, so the installation always holds either the
  // old archive or the new one. A read-only target is made writable first.
  local.Close();
  platform::FileInfo info;
  if (platform::Fs().Stat(target, &info) && info.readOnly && !platform::Fs().SetReadOnly(target, false)) {
    return fail();
  }
  if (!platform::Fs().Move(temporary, target, true)) return fail();
  if (progress) progress(1.0f);
  return true;
}
