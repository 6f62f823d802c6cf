// KHttpSession: the read operations. Every read pulls the body in chunks of at
// most kChunkSize bytes: ask how many bytes are ready (waiting for them when
// none are), then move the smallest of that, kChunkSize and what is still
// expected.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <string>
#include <vector>

#include "net/CurlHandles.h"
#include "net/HttpSession.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/System.h"

bool KHttpSession::QueryAvailable(int32_t* count) {
  if (!request || !connection || !internet) return Fail("no request is open");
  CurlEasy& c = *connection;
  for (;;) {
    if (CloseWanted()) {
      // The watchdog closes a ranged read that waited too long for data.
      const bool stalled = inQuery.load() == 1 && platform::TickCount() - lastTick.load() > limits.stallMs;
      return Fail(std::string(stalled ? "no data for " + std::to_string(limits.stallMs) + " ms" : "closed") +
                  " " + BodyProgress());
    }
    if (Aborted()) return Fail("cancelled " + BodyProgress());
    if (size_t staged = c.Staged()) {
      *count = static_cast<int32_t>(std::min<size_t>(staged, INT32_MAX));
      return true;
    }
    if (c.finished) {
      // The end of the body; a transfer that failed (cut short) has no end to report.
      if (c.result != CURLE_OK) return Fail("cut short " + BodyProgress() + ": " + c.TransportError());
      *count = 0;
      return true;
    }
    const uint32_t before = platform::TickCount();
    const bool pausedBefore = Paused();
    if (!Pump(false)) return Fail("the transport failed " + BodyProgress());
    if (pausedBefore || Paused()) {
      // Paused time is no wait for the server: neither the rate floor nor the
      // stall watchdog counts it.
      if (inQuery.load() == 1) lastTick.store(platform::TickCount(), std::memory_order_relaxed);
      continue;
    }
    // Every floorWindowMs of waiting must bring floorBytes; the count starts
    // anew each time it does, so a trickle cannot stretch a window and
    // silence ends the read within one window.
    c.floorWaitedMs += platform::TickCount() - before;
    if (c.bodyBytes - c.floorMark >= int64_t(limits.floorBytes)) {
      c.floorMark = c.bodyBytes;
      c.floorWaitedMs = 0;
    } else if (c.floorWaitedMs >= limits.floorWindowMs) {
      return Fail("less than " + std::to_string(limits.floorBytes) + " bytes in " +
                  std::to_string(limits.floorWindowMs) + " ms " + BodyProgress());
    }
  }
}

bool KHttpSession::ReadChunk(void* destination, int32_t size, int32_t* got) {
  if (!request || !connection) return false;
  CurlEasy& c = *connection;
  size_t n = std::min<size_t>(c.Staged(), static_cast<size_t>(std::max(size, 0)));
  std::memcpy(destination, c.stage.data() + c.stageBegin, n);
  c.stageBegin += n;
  *got = static_cast<int32_t>(n);
  return true;
}

bool KHttpSession::ContentLength(int32_t* length) {
  if (!request || !connection || connection->contentLength < 0) return false;
  *length = static_cast<int32_t>(connection->contentLength);
  return true;
}

bool KHttpSession::Read(void* data, int32_t length) {
  if (!request) return Fail("no request is open");
  if (length < 1) return true;
  if (!data) return false;
  auto* out = static_cast<char*>(data);
  int32_t remaining = length;
  while (remaining > 0) {
    int32_t available = 0;
    if (!QueryAvailable(&available)) return false;
    if (available == 0) return Fail("the body ended " + BodyProgress());
    int32_t got = 0;
    if (!ReadChunk(out, std::min({available, kChunkSize, remaining}), &got)) continue;
    out += got;
    remaining -= got;
  }
  return true;
}

bool KHttpSession::ReadToStream(std::string& stream, const ProgressCallback& progress) {
  int32_t total = 0;
  if (!ContentLength(&total)) return Fail("no request is open");
  if (progress) progress(0.0f);
  if (total > 0) stream.reserve(stream.size() + static_cast<size_t>(total));
  int32_t remaining = total;
  int32_t count = 0;
  while (remaining > 0) {
    int32_t available = 0;
    if (!QueryAvailable(&available)) return false;
    if (available == 0) return Fail("the body ended " + BodyProgress());
    int32_t got = 0;
    if (!ReadChunk(buffer.data(), std::min({available, kChunkSize, remaining}), &got)) continue;
    stream.append(buffer.data(), static_cast<size_t>(got));
    remaining -= got;
    count += got;
    // The count is not reset: after the first step every chunk reports.
    if (progress && count >= kReportStep &&
        !progress(static_cast<float>(total - remaining) / static_cast<float>(total))) {
      return Fail("cancelled " + BodyProgress());
    }
  }
  if (progress) progress(1.0f);
  return true;
}

namespace {

// done / total as a progress fraction. An empty total gives 0 before the
// transfer and 1 after it, so no 0/0 reaches a progress bar.
float Fraction(int64_t done, int64_t total, bool finished) {
  if (total <= 0) return finished ? 1.0f : 0.0f;
  return static_cast<float>(done) / static_cast<float>(total);
}

}  // namespace

bool KHttpSession::ReadToFile(platform::File* file, int32_t length, const ProgressCallback& progress,
                              int32_t doneBefore, int32_t total) {
  if (!file || !request) return Fail("no request is open");
  if (progress) progress(Fraction(doneBefore, total, false));
  // The body still moves in chunks of at most kChunkSize (the abort flag and the
  // stall watchdog see every one), but the file is written in blocks of up to
  // kProgressStep bytes: one write call per 32 chunks instead of one per chunk.
  std::string block;
  block.reserve(kProgressStep);
  auto writeBlock = [&]() {
    bool ok = block.empty() || file->Write(block.data(), static_cast<uint32_t>(block.size()));
    block.clear();
    return ok || Fail("writing the file " + BodyProgress() + ": " + platform::LastErrorText());
  };
  int32_t remaining = length;
  int32_t count = 0;
  while (remaining > 0) {
    lastTick.store(platform::TickCount(), std::memory_order_relaxed);
    inQuery.exchange(1);
    int32_t available = 0;
    bool queried = QueryAvailable(&available);
    inQuery.exchange(0);
    lastTick.store(platform::TickCount(), std::memory_order_relaxed);
    if (!queried || available == 0) {
      // What arrived is kept; the read's own failure is the reason given.
      const std::string why = queried ? "the body ended " + BodyProgress() : failure;
      writeBlock();
      failure = why;
      return false;
    }
    int32_t got = 0;
    if (!ReadChunk(buffer.data(), std::min({available, kChunkSize, remaining}), &got)) continue;
    block.append(buffer.data(), static_cast<size_t>(got));
    remaining -= got;
    count += got;
    if (block.size() + kChunkSize > static_cast<size_t>(kProgressStep) && !writeBlock()) return false;
    // Reported as the bytes arrive, in steps of kReportStep; the block is
    // written as it fills (and before a cancel ends the read).
    if (progress && count >= kReportStep) {
      count = 0;
      if (!progress(Fraction(doneBefore + length - remaining, total, false))) {
        writeBlock();
        return Fail("cancelled " + BodyProgress());
      }
    }
  }
  if (!writeBlock()) return false;
  if (progress) progress(Fraction(doneBefore + length, total, true));
  return true;
}

bool KHttpSession::ReadAllToFile(platform::File* file, const ProgressCallback& progress) {
  if (!file) return false;
  int32_t total = 0;
  if (!ContentLength(&total)) return Fail("no request is open");
  return ReadToFile(file, total, progress, 0, total);
}

bool KHttpSession::IsStalled() {
  if (!rangeRequest.load() || Paused()) return false;
  if (inQuery.load() <= 0) return false;
  if (platform::TickCount() - lastTick.load(std::memory_order_relaxed) <= limits.stallMs) return false;
  if (inQuery.load() != 1) return false;
  return platform::TickCount() - lastTick.load(std::memory_order_relaxed) > limits.stallMs;
}
