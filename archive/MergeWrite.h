// The write phase of an archive merge: the new archive's entry bytes, copied
// from the local archive in spans or fetched from the server by ranges, in
// table order behind the head.
#pragma once
#include <cstdint>
#include <functional>
#include <future>
#include <string>

#include "archive/Merge.h"
#include "net/Progress.h"
#include "platform/FileSystem.h"

class KHttpSession;

class CMergeWriter {
 public:
  // diskStart holds the thread that starts the disk on the output; its owner
  // waits for it before the output is closed.
  // landed (optional) hears how far the output is written, in file order, at
  // least every 4 MiB of a copy.
  CMergeWriter(KHttpSession& session, const std::string& url, platform::File& output,
               const ProgressCallback& progress, int64_t total, std::future<void>& diskStart,
               std::function<void(int64_t)> landed = {});
  CMergeWriter(const CMergeWriter&) = delete;
  CMergeWriter& operator=(const CMergeWriter&) = delete;

  // When a range is pending: writes the queued local span that precedes it,
  // then fetches it. Without one the span stays queued, to grow.
  bool FetchPending();
  // Queues local's stored bytes [offset, offset + length) behind what is queued
  // already, as one span while they follow each other in the local file.
  bool QueueCopy(platform::File& local, int64_t offset, int64_t length);
  // Writes the queued span to the output.
  bool CopyQueued();
  // Reports done / total; false when the callback asks to stop. Without bytes in
  // the archive there is no fraction to report.
  bool Report();

  PendingRange pending;
  int64_t done = 0;  // bytes accounted for; never more than total
  // Why FetchPending, QueueCopy or CopyQueued failed; "" after a cancel.
  std::string failure;

 private:
  void Written(int64_t bytes);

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
