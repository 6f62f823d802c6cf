// CServerArchive::Merge: rebuilds a local archive as the server's copy describes it,
// copying what the local archive already holds and fetching the rest by
// ranges. A merge runs in four phases, each a function of CArchiveMerge:
// write the new file beside the target, verify what landed (while it is
// written) and flush it, repair local copies that were damaged, and commit it
// with one rename once its result is accepted.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/FileDigests.h"
#include "archive/MassFile.h"
#include "archive/Merge.h"
#include "archive/MergeCheck.h"
#include "archive/MergeWrite.h"
#include "net/HttpSession.h"
#include "net/TransferMeter.h"
#include "platform/Errors.h"
#include "platform/Executable.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace {

using AcceptResult = std::function<bool(const std::string& built, const FileDigests* digests)>;

// One merge of the local archive into the server's copy (which holds the
// session, the url, the entries and the expected length).
class CArchiveMerge {
 public:
  CArchiveMerge(CServerArchive& server, const std::string& target, CMassFile& local, const ProgressCallback& progress)
      : server(server), target(target), temporary(MergeTemporaryPath(target)), local(local), progress(progress) {}
  CArchiveMerge(const CArchiveMerge&) = delete;
  CArchiveMerge& operator=(const CArchiveMerge&) = delete;

  bool Run(const AcceptResult& acceptResult, DigestKinds digestKinds) {
    FileDigests digests;
    bool digested = false;
    std::vector<size_t> damaged;
    if (!Write(acceptResult ? digestKinds : DigestKinds{false, false})) return false;
    if (!Verify(&damaged, &digests, &digested)) return false;
    PassMergePoint("written");
    if (!damaged.empty() && !Repair(damaged)) return false;
    return Commit(acceptResult, digested ? &digests : nullptr);
  }

 private:
  // Writes the head composed from the server's table, then every entry in
  // table order: runs of reusable local entries copied in large spans (by the
  // system where it can) without passing through this process, the rest
  // fetched by ranges. Each entry is read back where it landed on a thread of
  // its own while the rest is written (or after it, where no thread can start).
  bool Write(DigestKinds digestKinds) {
    output = platform::Fs().Open(temporary, platform::OpenMode::CreateNew);
    if (!output) return Fail(SystemError("creating", temporary));
    ArchiveHeader header;
    head = ComposeArchiveHead(VersionOfMagic(server.magic.data()), server.entries, &header);
    server.fileTimeSum = header.fileTimeSum;
    server.tableChecksum = header.tableChecksum;
    server.tableSize = header.tableSize;
    const std::vector<MassFileEntry>& entries = server.entries;
    if (!output->Write(head.data(), static_cast<uint32_t>(head.size()))) return Fail(SystemError("writing", temporary));
    // Entries lie one after another behind the head, as the table says.
    offsets.resize(entries.size());
    uint64_t end = head.size();
    for (size_t i = 0; i < entries.size(); ++i) {
      offsets[i] = end;
      end += static_cast<uint64_t>(entries[i].compressedSize);
      total += entries[i].compressedSize;
    }
    if (end != server.length) return Fail("the table's entries do not add up to the archive's length");

    landed = std::make_unique<CLandedCheck>(entries, offsets, head, digestKinds);
    if (!landed->Start(platform::Fs().Open(temporary, platform::OpenMode::Read))) landed.reset();
    std::function<void(int64_t)> reportLanded;
    if (landed) reportLanded = [this](int64_t bytes) { landed->Landed(bytes); };
    writer = std::make_unique<CMergeWriter>(*server.session, server.url, *output, progress, total, diskStart,
                                            reportLanded);
    const LocalEntryIndex index = BuildLocalEntryIndex(local.entries);
    TellMeterWhatIsKept(index);
    if (progress) progress(0.0f);
    copied.assign(entries.size(), false);
    for (size_t i = 0; i < entries.size(); ++i) {
      const MassFileEntry& entry = entries[i];
      const MassFileEntry* copy = FindLocalEntry(index, entry.name);
      // An entry whose bytes the local file does not hold (a cut-off archive) is
      // fetched like a changed one: the merge is the only repair it gets.
      if (!CopiesLocalEntry(copy, entry, local.length)) {
        writer->pending.Add(entry);
        continue;
      }
      if (!local.file || copy->offset < 0 || copy->compressedSize < 0) return Fail("the local archive is not open");
      if (!writer->FetchPending() || !writer->QueueCopy(*local.file, copy->offset, copy->compressedSize)) {
        return Fail(WriterFailure(*writer));
      }
      PassMergePoint("copy");
      copied[i] = true;
      writer->done += entry.compressedSize;
      if (!writer->Report()) return Fail("cancelled");
    }
    if (!writer->pending.Empty()) {
      if (!writer->FetchPending() || !writer->Report()) return Fail(WriterFailure(*writer));
    } else if (!writer->CopyQueued()) {
      return Fail(WriterFailure(*writer));
    }
    return true;
  }

  // The bytes this merge takes from the local copy, told to the run's meter
  // so that its total and time left count only what is fetched.
  void TellMeterWhatIsKept(const LocalEntryIndex& index) {
    CTransferMeter* meter = server.session->Meter();
    if (!meter) return;
    for (const MassFileEntry& entry : server.entries) {
      if (CopiesLocalEntry(FindLocalEntry(index, entry.name), entry, local.length) && entry.compressedSize > 0) {
        toldKept += static_cast<uint64_t>(entry.compressedSize);
      }
    }
    meter->notFetched.fetch_add(toldKept, std::memory_order_relaxed);
  }

  // Flushes the new file while it is read back: the flush runs on a thread of
  // its own (the output is not touched here until it has ended). The head and
  // length must read back as written, and every entry must match its checksum;
  // local copies that do not go into *damaged. *digests are the digests asked
  // for, computed from the read-back; *digested tells whether they describe
  // the file as it stands (no entry to repair).
  bool Verify(std::vector<size_t>* damaged, FileDigests* digests, bool* digested) {
    if (diskStart.valid()) diskStart.wait();
    flushed = std::async(std::launch::async,
                         [this] { return output->Flush() ? std::string() : platform::LastErrorText(); });
    check = platform::Fs().Open(temporary, platform::OpenMode::Read);
    if (!check) return Fail(SystemError("opening", temporary));
    if (!HeadReadsBack(*check, head, server.length)) {
      return Fail("reading back " + platform::NativePath(temporary) + ": not the head and length that were written");
    }
    std::string why;
    if (landed) {
      std::vector<size_t> failing;
      if (!landed->Finish(&failing, digests, &why)) {
        return Fail("reading back " + platform::NativePath(temporary) + ": " + why);
      }
      *digested = failing.empty();
      for (size_t i : failing) {
        if (!copied[i]) return Fail(ServerEntryMismatch(server.entries[i]));
        damaged->push_back(i);
      }
    } else if (!FindDamagedEntries(*check, server.entries, offsets, copied, damaged, &why)) {
      return Fail(why);
    }
    const std::string flushError = flushed.get();
    if (!flushError.empty()) return Fail("flushing " + platform::NativePath(temporary) + ": " + flushError);
    return true;
  }

  // Local copies whose bytes no longer match their checksum: each is fetched
  // from the server by a request of its own, over its place in the new file,
  // which is then checked whole and flushed again.
  bool Repair(const std::vector<size_t>& damaged) {
    CMergeWriter repair(*server.session, server.url, *output, progress, total, diskStart);
    for (size_t i : damaged) {
      repair.done = writer->done - server.entries[i].compressedSize;
      repair.pending.Add(server.entries[i]);
      if (!output->Seek(offsets[i])) return Fail(SystemError("seeking in", temporary));
      if (!repair.FetchPending() || !repair.Report()) return Fail(WriterFailure(repair));
    }
    const std::vector<bool> none(server.entries.size(), false);
    std::vector<size_t> still;
    std::string why;
    if (!FindDamagedEntries(*check, server.entries, offsets, none, &still, &why)) return Fail(why);
    if (!output->Flush()) return Fail(SystemError("flushing", temporary));
    return true;
  }

  // Asks acceptResult about the verified file, then replaces the target with
  // one rename, so that the installation always holds either the old archive
  // or the new one; nothing a crash could still lose is ever renamed.
  bool Commit(const AcceptResult& acceptResult, const FileDigests* digests) {
    if (diskStart.valid()) diskStart.wait();
    if (landed) landed->Stop();
    check.reset();
    output.reset();
    if (acceptResult && !acceptResult(temporary, digests)) return Fail("the rebuilt archive was not accepted");
    PassMergePoint("verified");
    local.Close();
    // A read-only target is made writable first.
    platform::FileInfo info;
    if (platform::Fs().Stat(target, &info) && info.readOnly && !platform::Fs().SetReadOnly(target, false)) {
      return Fail(SystemError("making writable", target));
    }
    // The rebuilt file keeps the local one's mark of a program, if it had one.
    if (!platform::MarkIfProgram(temporary, target)) return Fail(SystemError("making runnable", temporary));
    if (!platform::Fs().Move(temporary, target, true)) {
      return Fail("renaming " + platform::NativePath(temporary) + " over " + platform::NativePath(target) + ": " +
                  platform::LastErrorText());
    }
    if (progress) progress(1.0f);
    return true;
  }

  // Records why, ends the helpers, removes what was made and fails; the meter
  // takes back what it was told is kept (the file is fetched again).
  bool Fail(std::string why) {
    server.failure = std::move(why);
    if (toldKept > 0) server.session->Meter()->notFetched.fetch_sub(toldKept, std::memory_order_relaxed);
    toldKept = 0;
    if (landed) landed->Stop();
    if (diskStart.valid()) diskStart.wait();
    if (flushed.valid()) flushed.wait();
    output.reset();
    check.reset();
    platform::DeleteFileForced(temporary);
    return false;
  }

  // The file a system error is about, with that error: "writing F: ...".
  static std::string SystemError(const char* doing, const std::string& path) {
    return std::string(doing) + " " + platform::NativePath(path) + ": " + platform::LastErrorText();
  }
  // Why a step of the writer failed: what it says, else it was cancelled.
  static std::string WriterFailure(const CMergeWriter& failed) {
    return failed.failure.empty() ? std::string("cancelled") : failed.failure;
  }

  CServerArchive& server;
  const std::string& target;
  const std::string temporary;
  CMassFile& local;
  const ProgressCallback& progress;

  std::string head;                       // the header and table written first
  std::vector<uint64_t> offsets;          // of each entry's bytes in the new file
  int64_t total = 0;                      // bytes of all entries
  std::vector<bool> copied;               // entry i was copied from the local archive
  std::unique_ptr<platform::File> output;  // the new file, written
  std::unique_ptr<platform::File> check;   // the new file, read back
  std::unique_ptr<CLandedCheck> landed;
  std::unique_ptr<CMergeWriter> writer;
  std::future<void> diskStart;       // the disk started on what was written
  std::future<std::string> flushed;  // the flush's error, "" when it worked
  uint64_t toldKept = 0;
};

}  // namespace

bool CServerArchive::Merge(const std::string& target, CMassFile& local, const ProgressCallback& progress,
                      const AcceptResult& acceptResult, DigestKinds wanted) {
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
  CArchiveMerge merge(*this, target, local, progress);
  return merge.Run(acceptResult, wanted);
}
