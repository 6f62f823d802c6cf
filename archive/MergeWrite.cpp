// CMergeWriter: the new archive's entry bytes, copied and fetched in table order.
#include "archive/MergeWrite.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <utility>

#include "archive/Merge.h"
#include "net/HttpSession.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

namespace {

// The output's disk is started on what was written every this many bytes.
constexpr int64_t kFlushEvery = 32 << 20;
// A queued span is copied in pieces of this many bytes, each told as landed
// on its own: the read-back and the disk follow the copy instead of waiting
// for a span that may be most of the archive.
constexpr int64_t kCopyPiece = 4 << 20;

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

}  // namespace

CMergeWriter::CMergeWriter(KHttpSession& session, const std::string& url, platform::File& output,
                           const ProgressCallback& progress, int64_t total, std::future<void>& diskStart,
                           std::function<void(int64_t)> landed)
    : session(session),
      url(url),
      output(output),
      progress(progress),
      total(total),
      diskStart(diskStart),
      landed(std::move(landed)) {}

bool CMergeWriter::FetchPending() {
  if (pending.Empty()) return true;
  if (!CopyQueued()) return false;
  // Entries without stored bytes need no request (a range of length 0 would be
  // sent as an open-ended one).
  if (pending.length <= 0) {
    pending.Clear();
    return true;
  }
  KHttpSession::Reply reply;
  if (!session.OpenRequest(url, pending.start, pending.length, &reply)) {
    failure = session.FailureReason();
    return false;
  }
  PassMergePoint("range");
  bool ok = true;
  // A server or proxy may answer a range request with the whole body (told by
  // its status, not its length); its bytes up to the range's start are passed over.
  if (session.WholeBody()) {
    DiscardFile skipped;
    if (reply.length < uint64_t(pending.start) + uint64_t(pending.length)) {
      session.NoteRefusal("a whole body of " + std::to_string(reply.length) + " bytes, shorter than the range");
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

bool CMergeWriter::QueueCopy(platform::File& local, int64_t offset, int64_t length) {
  if (copyLength > 0 && copyStart + copyLength != offset && !CopyQueued()) return false;
  if (copyLength == 0) copyStart = offset, copyFrom = &local;
  copyLength += length;
  return true;
}

bool CMergeWriter::CopyQueued() {
  while (copyLength > 0) {
    const int64_t piece = std::min(copyLength, kCopyPiece);
    if (!output.CopyRange(*copyFrom, static_cast<uint64_t>(copyStart), static_cast<uint64_t>(piece))) {
      failure = "copying from the local archive: " + platform::LastErrorText();
      return false;
    }
    Written(piece);
    copyStart += piece;
    copyLength -= piece;
  }
  return true;
}

// Counts bytes written to the output and has the disk start on them every few
// tens of MiB. Starting the disk can block until it has taken the bytes, so
// it is done on a thread of its own, one start at a time, while the merge
// goes on; the final flush then finds little left to do.
void CMergeWriter::Written(int64_t bytes) {
  writtenBytes += bytes;
  if (landed) landed(writtenBytes);
  unflushed += bytes;
  if (unflushed < kFlushEvery) return;
  if (diskStart.valid() && diskStart.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  unflushed = 0;
  diskStart = std::async(std::launch::async, [this] { output.StartFlush(); });
}

bool CMergeWriter::Report() {
  if (!progress || total <= 0) return true;
  return progress(static_cast<float>(static_cast<double>(done) / static_cast<double>(total)));
}
