// CMassFile::Merge: rebuilds a local archive as the server's copy describes it,
// copying what the local archive already holds and fetching the rest by ranges.
#include "archive/Merge.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "archive/BlockReader.h"
#include "archive/FileDigests.h"
#include "archive/MassFile.h"
#include "net/HttpSession.h"
#include "net/TransferMeter.h"
#include "platform/Errors.h"
#include "platform/Executable.h"
#include "platform/FileNames.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/System.h"

std::string MergeTemporaryPath(const std::string& target) {
  return platform::SiblingPath(target, platform::kTemporarySuffix);
}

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

#ifdef OSTREND_TEST_HOOKS
std::atomic<MergePointHook> mergePointHook{nullptr};
#endif

bool LiesWithin(const MassFileEntry& entry, uint64_t fileLength) {
  return entry.offset >= 0 && entry.compressedSize >= 0 &&
         uint64_t(entry.offset) + uint64_t(entry.compressedSize) <= fileLength;
}

bool CopiesLocalEntry(const MassFileEntry* local, const MassFileEntry& remote, uint64_t localLength) {
  return IsReusableEntry(local, remote) && LiesWithin(*local, localLength);
}

MergeFetchPlan PlanMergeFetch(const std::vector<MassFileEntry>& localEntries, uint64_t localLength,
                              const std::vector<MassFileEntry>& remoteEntries) {
  const LocalEntryIndex index = BuildLocalEntryIndex(localEntries);
  MergeFetchPlan plan;
  PendingRange pending;
  for (const MassFileEntry& entry : remoteEntries) {
    if (CopiesLocalEntry(FindLocalEntry(index, entry.name), entry, localLength)) {
      // As FetchPending: a range without bytes needs no request.
      if (!pending.Empty() && pending.length > 0) ++plan.requests;
      pending.Clear();
      continue;
    }
    pending.Add(entry);
    ++plan.entries;
    plan.bytes += static_cast<uint64_t>(entry.compressedSize);
  }
  if (!pending.Empty() && pending.length > 0) ++plan.requests;
  return plan;
}

namespace {

constexpr int64_t kFlushEvery = 32 << 20;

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
  // diskStart holds the thread that starts the disk on the output; its owner
  // waits for it before the output is closed.
  // landed (optional) hears how far the output is written, in file order.
  CMergeRun(KHttpSession& session, const std::string& url, platform::File& output, const ProgressCallback& progress,
            int64_t total, std::future<void>& diskStart, std::function<void(int64_t)> landed = {})
      : session(session),
        url(url),
        output(output),
        progress(progress),
        total(total),
        diskStart(diskStart),
        landed(std::move(landed)) {}

  // When a range is pending: writes the queued local span that precedes it,
  // then fetches it. Without one the span stays queued, to grow.
  bool FetchPending() {
    if (pending.Empty()) return true;
    if (!CopyQueued()) return false;
    // Entries without stored bytes need no request (a range of length 0 would be
    // sent as an open-ended one).
    if (pending.length <= 0) {
      pending.Clear();
      return true;
    }
    uint32_t replyLength = 0;
    if (!session.OpenRequest(url, pending.start, pending.length, &replyLength, 0)) {
      failure = session.FailureReason();
      return false;
    }
    PassMergePoint("range");
    bool ok = true;
    // A server or proxy may answer a range request with the whole body (told by
    // its status, not its length); its bytes up to the range's start are passed over.
    if (session.WholeBody()) {
      DiscardFile skipped;
      if (replyLength < uint64_t(pending.start) + uint64_t(pending.length)) {
        session.NoteRefusal("a whole body of " + std::to_string(replyLength) + " bytes, shorter than the range");
        ok = false;
      }
      ok = ok && session.ReadToFile(&skipped, pending.start, nullptr, 0, pending.start);
    }
    ok = ok && session.ReadToFile(&output, pending.length, progress, static_cast<int32_t>(done),
                                  static_cast<int32_t>(total));
    if (!ok) failure = session.FailureReason();
    session.CloseRequest();
    if (!ok) return false;
    done += pending.length;
    Written(pending.length);
    pending.Clear();
    return true;
  }

  // Queues local's stored bytes [offset, offset + length) behind what is queued
  // already, as one span while they follow each other in the local file.
  bool QueueCopy(platform::File& local, int64_t offset, int64_t length) {
    if (copyLength > 0 && copyStart + copyLength != offset && !CopyQueued()) return false;
    if (copyLength == 0) copyStart = offset, copyFrom = &local;
    copyLength += length;
    return true;
  }

  // Writes the queued span to the output.
  bool CopyQueued() {
    if (copyLength == 0) return true;
    if (!output.CopyRange(*copyFrom, static_cast<uint64_t>(copyStart), static_cast<uint64_t>(copyLength))) {
      failure = "copying from the local archive: " + platform::LastErrorText();
      return false;
    }
    Written(copyLength);
    copyLength = 0;
    return true;
  }

  // Counts bytes written to the output and has the disk start on them every few
  // tens of MiB. Starting the disk can block until it has taken the bytes, so
  // it is done on a thread of its own, one start at a time, while the merge
  // goes on; the final flush then finds little left to do.
  void Written(int64_t bytes) {
    writtenBytes += bytes;
    if (landed) landed(writtenBytes);
    unflushed += bytes;
    if (unflushed < kFlushEvery) return;
    if (diskStart.valid() && diskStart.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    unflushed = 0;
    diskStart = std::async(std::launch::async, [this] { output.StartFlush(); });
  }

  // Reports done / total; false when the callback asks to stop. Without bytes in
  // the archive there is no fraction to report.
  bool Report() {
    if (!progress || total <= 0) return true;
    return progress(static_cast<float>(static_cast<double>(done) / static_cast<double>(total)));
  }

  PendingRange pending;
  int64_t done = 0;  // bytes accounted for; never more than total
  // Why FetchPending, QueueCopy or CopyQueued failed; "" after a cancel.
  std::string failure;

 private:
  // Local bytes verified but not yet written: they go out before anything
  // fetched after them.
  platform::File* copyFrom = nullptr;
  int64_t copyStart = 0;
  int64_t copyLength = 0;
  int64_t unflushed = 0;
  int64_t writtenBytes = 0;  // of entry data, from the end of the head on

  KHttpSession& session;
  const std::string& url;
  platform::File& output;
  const ProgressCallback& progress;
  const int64_t total;
  std::future<void>& diskStart;
  const std::function<void(int64_t)> landed;
};

// Checks the entries of the archive being written as they land, on a thread
// of its own, so that reading them back overlaps the copying and fetching.
// Reads only what has been written; every entry is read back after its bytes
// were written and before the file can replace anything.
class CLandedCheck {
 public:
  // head: the bytes before the entries, which start the file's digests.
  CLandedCheck(const std::vector<MassFileEntry>& entries, const std::vector<uint64_t>& offsets, const std::string& head,
               DigestKinds kinds)
      : entries(entries), offsets(offsets), dataStart(head.size()), hasher(kinds) {
    hasher.Update(head.data(), head.size());
  }
  CLandedCheck(const CLandedCheck&) = delete;
  CLandedCheck& operator=(const CLandedCheck&) = delete;
  ~CLandedCheck() { Stop(); }

  // Reads through file (a handle of its own on the archive being written).
  bool Start(std::unique_ptr<platform::File> reading) {
    file = std::move(reading);
    if (!file) return false;
    try {
      thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // Entry data is written up to dataStart + bytes.
  void Landed(int64_t bytes) {
    {
      std::lock_guard<std::mutex> hold(lock);
      written = dataStart + static_cast<uint64_t>(bytes);
    }
    wake.notify_one();
  }

  // After the last Landed: waits until every entry is checked. The entries
  // whose bytes do not match their checksum go into *failing; false when one
  // could not be read, and *why says why.
  // *digests: the digests asked for of everything written, read in order.
  bool Finish(std::vector<size_t>* failing, FileDigests* digests, std::string* why) {
    {
      std::lock_guard<std::mutex> hold(lock);
      finishing = true;
    }
    wake.notify_one();
    if (thread.joinable()) thread.join();
    *failing = failed;
    if (!readable) {
      *why = readError;
      return false;
    }
    if (next != entries.size()) {
      *why = "not every entry was written";
      return false;
    }
    *digests = hasher.Final();
    return true;
  }

  // Ends the thread without waiting for the rest; the handle is closed.
  void Stop() {
    {
      std::lock_guard<std::mutex> hold(lock);
      stopping = true;
    }
    wake.notify_one();
    if (thread.joinable()) thread.join();
    file.reset();
  }

 private:
  void Run() {
    CBlockReader reader(*file);
    reader.passing = [this](const uint8_t* data, size_t size) { hasher.Update(data, size); };
    while (next < entries.size()) {
      const uint64_t needed = offsets[next] + static_cast<uint64_t>(entries[next].compressedSize);
      uint64_t end = 0;
      {
        std::unique_lock<std::mutex> hold(lock);
        wake.wait(hold, [&] { return stopping || finishing || written >= needed; });
        if (stopping || (finishing && written < needed)) return;
        end = written;
      }
      reader.LimitTo(end);
      for (; next < entries.size(); ++next) {
        const uint64_t size = static_cast<uint64_t>(entries[next].compressedSize);
        if (offsets[next] + size > end) break;
        uint32_t adler = 0;
        if (!reader.Checksum(offsets[next], size, &adler)) {
          readable = false;
          readError = platform::LastErrorText();
          return;
        }
        if (adler != entries[next].checksum) failed.push_back(next);
      }
    }
  }

  const std::vector<MassFileEntry>& entries;
  const std::vector<uint64_t>& offsets;
  const uint64_t dataStart;
  // The thread's own until it is joined; it digests on a thread of its own, so
  // that the digests keep pace with the disk rather than follow the reading.
  CHashingThread hasher;
  std::unique_ptr<platform::File> file;
  std::thread thread;
  std::mutex lock;
  std::condition_variable wake;
  uint64_t written = 0;
  bool finishing = false;
  bool stopping = false;
  size_t next = 0;
  bool readable = true;
  std::string readError;  // the system's error when a read failed
  std::vector<size_t> failed;
};

// Why a merge fails on an entry whose bytes, as the server sent them, do not
// match its checksum.
std::string ServerEntryMismatch(const MassFileEntry& entry) {
  return "the server's bytes of entry " + platform::ShownText(entry.name) + " do not match its checksum";
}

// Checks every entry of a rebuilt archive against its checksum, reading file,
// where entry i's stored bytes begin at offsets[i]. An entry that fails and was
// copied from the local archive goes into *damaged; false when a read fails or
// an entry that was not copied fails, and *why says which.
bool FindDamagedEntries(platform::File& file, const std::vector<MassFileEntry>& entries,
                        const std::vector<uint64_t>& offsets, const std::vector<bool>& copied,
                        std::vector<size_t>* damaged, std::string* why) {
  damaged->clear();
  CBlockReader reader(file);
  for (size_t i = 0; i < entries.size(); ++i) {
    const MassFileEntry& entry = entries[i];
    uint32_t adler = 0;
    if (entry.compressedSize < 0 || !reader.Checksum(offsets[i], static_cast<uint64_t>(entry.compressedSize), &adler)) {
      *why = "reading it back: " + platform::LastErrorText();
      return false;
    }
    if (adler == entry.checksum) continue;
    if (!copied[i]) {
      *why = ServerEntryMismatch(entry);
      return false;
    }
    damaged->push_back(i);
  }
  return true;
}

// Whether file begins with exactly the bytes of head and is length bytes long:
// the written header and table read back, so that the archive reads as the
// table that was composed for it.
bool HeadReadsBack(platform::File& file, const std::string& head, uint64_t length) {
  uint64_t actual = 0;
  if (!file.Length(&actual) || actual != length || !file.Seek(0)) return false;
  std::string back(head.size(), '\0');
  uint32_t got = 0;
  return file.Read(back.data(), static_cast<uint32_t>(back.size()), &got) && got == back.size() && back == head;
}

}  // namespace

bool CMassFile::Merge(const std::string& target, CMassFile& local, const ProgressCallback& progress,
                      const std::function<bool(const std::string& built, const FileDigests* digests)>& acceptResult,
                      DigestKinds wanted) {
  failure.clear();
  if (!session) {
    failure = "no server copy is open";
    return false;
  }
  // Every range, position and byte count below stays within 32 bits only for
  // entries that fit in an archive; others are refused before anything is made.
  uint32_t serverEnd = 0;
  if (!ArchiveDataEnd(tableSize, entries, &serverEnd)) {
    failure = "the table places entries beyond 2 GiB";
    return false;
  }
  const std::string temporary = MergeTemporaryPath(target);
  // The file a system error is about, with that error: "writing F: ...".
  const auto systemError = [](const char* doing, const std::string& path) {
    return std::string(doing) + " " + platform::NativePath(path) + ": " + platform::LastErrorText();
  };
  std::unique_ptr<platform::File> output = platform::Fs().Open(temporary, platform::OpenMode::CreateNew);
  if (!output) {
    failure = systemError("creating", temporary);
    return false;
  }
  std::unique_ptr<platform::File> check;  // the rebuilt file, read back
  std::vector<uint64_t> offsets;          // of each entry's bytes in it
  std::unique_ptr<CLandedCheck> landed;
  std::future<void> diskStart;
  std::future<std::string> flushed;  // the flush's error, "" when it worked
  // The bytes this merge takes from the local copy, as told to the run's
  // meter (a failed merge takes it back: the file is fetched again).
  uint64_t toldKept = 0;
  // Records why, removes what was made and fails.
  auto fail = [&](std::string why) {
    failure = std::move(why);
    if (toldKept > 0) session->Meter()->notFetched.fetch_sub(toldKept, std::memory_order_relaxed);
    if (landed) landed->Stop();
    if (diskStart.valid()) diskStart.wait();
    if (flushed.valid()) flushed.wait();
    output.reset();
    check.reset();
    platform::DeleteFileForced(temporary);
    return false;
  };
  // Why a step of run failed: what it says, else it was cancelled.
  const auto runFailure = [](const CMergeRun& failed) {
    return failed.failure.empty() ? std::string("cancelled") : failed.failure;
  };

  const LocalEntryIndex index = BuildLocalEntryIndex(local.entries);
  ArchiveHeader header;
  const std::string head = ComposeArchiveHead(VersionOfMagic(magic.data()), entries, &header);
  fileTimeSum = header.fileTimeSum;
  tableChecksum = header.tableChecksum;
  tableSize = header.tableSize;
  int64_t total = 0;
  for (const MassFileEntry& entry : entries) total += entry.compressedSize;
  if (!output->Write(head.data(), static_cast<uint32_t>(head.size()))) return fail(systemError("writing", temporary));
  // Entries lie one after another behind the head, as the table says.
  offsets.resize(entries.size());
  uint64_t end = head.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    offsets[i] = end;
    end += static_cast<uint64_t>(entries[i].compressedSize);
  }
  if (end != length) return fail("the table's entries do not add up to the archive's length");

  // Runs of reusable entries are copied in large spans (by the system where it
  // can) without passing through this process; each entry is read back where
  // it landed, on a thread of its own while the rest is written (or after it,
  // where no thread can start), and one whose local bytes were damaged is
  // fetched again.
  landed = std::make_unique<CLandedCheck>(entries, offsets, head,
                                          acceptResult ? wanted : DigestKinds{false, false});
  if (!landed->Start(platform::Fs().Open(temporary, platform::OpenMode::Read))) landed.reset();
  std::function<void(int64_t)> reportLanded;
  if (landed) reportLanded = [&landed](int64_t bytes) { landed->Landed(bytes); };
  CMergeRun run(*session, url, *output, progress, total, diskStart, reportLanded);
  if (CTransferMeter* meter = session->Meter()) {
    for (const MassFileEntry& entry : entries) {
      const MassFileEntry* copy = FindLocalEntry(index, entry.name);
      if (IsReusableEntry(copy, entry) && LiesWithin(*copy, local.length) && entry.compressedSize > 0) {
        toldKept += static_cast<uint64_t>(entry.compressedSize);
      }
    }
    meter->notFetched.fetch_add(toldKept, std::memory_order_relaxed);
  }
  if (progress) progress(0.0f);
  std::vector<bool> copied(entries.size(), false);
  for (size_t i = 0; i < entries.size(); ++i) {
    const MassFileEntry& entry = entries[i];
    const MassFileEntry* copy = FindLocalEntry(index, entry.name);
    // An entry whose bytes the local file does not hold (a cut-off archive) is
    // fetched like a changed one: the merge is the only repair it gets.
    if (!CopiesLocalEntry(copy, entry, local.length)) {
      run.pending.Add(entry);
      continue;
    }
    if (!local.file || copy->offset < 0 || copy->compressedSize < 0) return fail("the local archive is not open");
    if (!run.FetchPending() || !run.QueueCopy(*local.file, copy->offset, copy->compressedSize)) {
      return fail(runFailure(run));
    }
    PassMergePoint("copy");
    copied[i] = true;
    run.done += entry.compressedSize;
    if (!run.Report()) return fail("cancelled");
  }
  if (!run.pending.Empty()) {
    if (!run.FetchPending() || !run.Report()) return fail(runFailure(run));
  } else if (!run.CopyQueued()) {
    return fail(runFailure(run));
  }

  // The disk writes the new file while it is read back: the flush runs on a
  // thread of its own (the output is not touched here until it has ended).
  // Both are done before the rename below, which therefore never exposes a file
  // whose bytes a crash could still lose or that differs from what was checked.
  if (diskStart.valid()) diskStart.wait();
  flushed = std::async(std::launch::async,
                       [&output] { return output->Flush() ? std::string() : platform::LastErrorText(); });
  auto flushError = [&] { return flushed.valid() ? flushed.get() : std::string(); };
  check = platform::Fs().Open(temporary, platform::OpenMode::Read);
  if (!check) return fail(systemError("opening", temporary));
  if (!HeadReadsBack(*check, head, length)) {
    return fail("reading back " + platform::NativePath(temporary) + ": not the head and length that were written");
  }
  std::vector<size_t> damaged;
  FileDigests digests;
  bool digested = false;  // digests describe the file as it stands
  std::string why;
  if (landed) {
    std::vector<size_t> failing;
    if (!landed->Finish(&failing, &digests, &why)) {
      return fail("reading back " + platform::NativePath(temporary) + ": " + why);
    }
    digested = failing.empty();
    for (size_t i : failing) {
      if (!copied[i]) return fail(ServerEntryMismatch(entries[i]));
      damaged.push_back(i);
    }
  } else if (!FindDamagedEntries(*check, entries, offsets, copied, &damaged, &why)) {
    return fail(why);
  }
  if (const std::string error = flushError(); !error.empty()) {
    return fail("flushing " + platform::NativePath(temporary) + ": " + error);
  }
  PassMergePoint("written");
  if (!damaged.empty()) {
    // Local copies whose bytes no longer match their checksum: each is fetched
    // from the server by a request of its own, over its place in the new file.
    CMergeRun repair(*session, url, *output, progress, total, diskStart);
    for (size_t i : damaged) {
      repair.done = run.done - entries[i].compressedSize;
      repair.pending.Add(entries[i]);
      if (!output->Seek(offsets[i])) return fail(systemError("seeking in", temporary));
      if (!repair.FetchPending() || !repair.Report()) return fail(runFailure(repair));
    }
    const std::vector<bool> none(entries.size(), false);
    if (!FindDamagedEntries(*check, entries, offsets, none, &damaged, &why)) return fail(why);
    if (!output->Flush()) return fail(systemError("flushing", temporary));
  }
  if (diskStart.valid()) diskStart.wait();
  if (landed) landed->Stop();
  check.reset();
  output.reset();
  if (acceptResult && !acceptResult(temporary, digested ? &digests : nullptr)) {
    return fail("the rebuilt archive was not accepted");
  }
  PassMergePoint("verified");

  // One rename replaces the target, so the installation always holds either the
  // old archive or the new one. A read-only target is made writable first.
  local.Close();
  platform::FileInfo info;
  if (platform::Fs().Stat(target, &info) && info.readOnly && !platform::Fs().SetReadOnly(target, false)) {
    return fail(systemError("making writable", target));
  }
  // The rebuilt file keeps the local one's mark of a program, if it had one.
  if (!platform::MarkIfProgram(temporary, target)) return fail(systemError("making runnable", temporary));
  if (!platform::Fs().Move(temporary, target, true)) {
    return fail("renaming " + platform::NativePath(temporary) + " over " + platform::NativePath(target) + ": " +
                platform::LastErrorText());
  }
  if (progress) progress(1.0f);
  return true;
}
