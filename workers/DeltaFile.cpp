#include "workers/DeltaFile.h"

// The output buffer stays where it is from call to call (a view of the
// partial): the decoder writes there and keeps no window of its own.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "archive/Adler32.h"
#include "archive/Merge.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/ViewFaults.h"
#include "workers/WholeFile.h"

namespace {

// The delta is read, and handed to the decoder, in blocks of this size: small,
// since a block of a delta can stand for megabytes of the result.
constexpr uint32_t kDeltaBlock = 1 << 14;
// What of the two views this process holds at most, about: every time the
// result has grown by this much, the pages of both views go back to the
// system's cache (the decoder reaches anywhere into them; what it touches
// again is read back from there).
constexpr uint64_t kResidentStep = 32u << 20;
// The largest window a delta may ask for: 2 GiB reaches back over any older
// version to the start of the file being made.
constexpr int kMaxWindowLog = 31;

struct FreeDCtx {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

}  // namespace

bool ApplyDelta(const std::string& older, const std::string& deltaPath, const std::string& partial,
                const FileFingerprint& expected, const ProgressCallback& progress, DigestKinds kinds,
                FileDigests* digests, std::string* why) {
  const auto fail = [why](std::string reason) {
    *why = std::move(reason);
    return false;
  };
  const auto systemError = [](const char* doing, const std::string& path) {
    return std::string(doing) + " " + platform::NativePath(path) + ": " + platform::LastErrorText();
  };
  if (expected.size <= 0) return fail("a delta makes no empty file");
  const uint64_t size = static_cast<uint64_t>(expected.size);

  std::unique_ptr<platform::File> delta = platform::Fs().Open(deltaPath, platform::OpenMode::Read);
  if (!delta) return fail(systemError("opening", deltaPath));
  std::vector<uint8_t> block(kDeltaBlock);
  uint32_t got = 0;
  if (!delta->Read(block.data(), kDeltaBlock, &got)) return fail(systemError("reading", deltaPath));
  // The frame states the size of what it makes; anything else is refused unwritten.
  const unsigned long long stated = ZSTD_getFrameContentSize(block.data(), got);
  if (stated != size) return fail("the delta does not make a file of " + std::to_string(size) + " bytes");

  std::unique_ptr<platform::File> base = platform::Fs().Open(older, platform::OpenMode::Read);
  uint64_t baseLength = 0;
  if (!base || !base->Length(&baseLength)) return fail(systemError("opening", older));
  std::unique_ptr<platform::FileView> prefix = baseLength ? base->Map(baseLength, false) : nullptr;
  if (!prefix) return fail(systemError("mapping", older));
  base.reset();

  std::unique_ptr<ZSTD_DCtx, FreeDCtx> context(ZSTD_createDCtx());
  if (!context) return fail("no memory for the delta's decoder");
  ZSTD_DCtx* d = context.get();
  if (ZSTD_isError(ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, kMaxWindowLog)) ||
      ZSTD_isError(ZSTD_DCtx_setParameter(d, ZSTD_d_stableOutBuffer, 1)) ||
      ZSTD_isError(ZSTD_DCtx_refPrefix(d, prefix->Data(), static_cast<size_t>(prefix->Size())))) {
    return fail("the delta's decoder cannot be set up");
  }

  std::string reason;
  std::unique_ptr<platform::File> file = CreateUnorderedPartial(partial, expected, &reason);
  if (!file) return fail(reason);
  std::unique_ptr<platform::FileView> view;
  if (!file->Seek(size) || !file->Truncate() || !(view = file->Map(size, true))) {
    reason = systemError("writing", partial);
    file.reset();
    DiscardPartial(partial);
    return fail(reason);
  }
  const auto discard = [&](std::string text) {
    view.reset();
    file.reset();
    DiscardPartial(partial);
    return fail(std::move(text));
  };

  CFileHasher hasher(kinds);
  uint32_t adler = kAdlerInitial;
  ZSTD_outBuffer out{view->Data(), static_cast<size_t>(size), 0};
  size_t left = 1;  // what the decoder still wants; 0 once the frame is whole
  bool passedFirst = false;
  uint64_t released = 0;  // the result's length when the views were last released
  while (got > 0) {
    ZSTD_inBuffer in{block.data(), got, 0};
    while (in.pos < in.size && left != 0) {
      const size_t before = out.pos;
      const size_t taken = in.pos;
      // Both views are touched only here: a file cut short meanwhile (by
      // another program) fails the delta instead of ending the process.
      const bool touched = platform::GuardViews([&] {
        left = ZSTD_decompressStream(d, &out, &in);
        if (ZSTD_isError(left)) return;
        adler = AdlerUpdate(adler, view->Data() + before, out.pos - before);
        hasher.Update(view->Data() + before, out.pos - before);
      });
      if (!touched) return discard(platform::NativePath(older) + " or its partial changed while the delta was applied");
      if (ZSTD_isError(left)) return discard(std::string("decoding the delta: ") + ZSTD_getErrorName(left));
      // Neither taking nor giving: the frame wants more room than the file has.
      if (out.pos == before && in.pos == taken) return discard("the delta makes more than its stated size");
      if (out.pos - released >= kResidentStep) {
        released = out.pos;
        view->Release(0, released);
        prefix->Release(0, prefix->Size());
      }
    }
    if (left == 0 && in.pos < in.size) return discard("the delta goes on after its frame");
    if (out.pos > 0 && !passedFirst) {
      passedFirst = true;
      PassMergePoint("delta-decoding");
    }
    if (progress && !progress(static_cast<float>(static_cast<double>(out.pos) / static_cast<double>(size)))) {
      return discard("stopped");
    }
    if (!delta->Read(block.data(), kDeltaBlock, &got)) return discard(systemError("reading", deltaPath));
    if (left == 0 && got > 0) return discard("the delta goes on after its frame");
  }
  if (left != 0 || out.pos != size) return discard("the delta ends before its frame");
  if (adler != static_cast<uint32_t>(expected.checksum)) {
    return discard("the delta's result does not match the patch info's checksum");
  }
  // On the disk before it can replace anything.
  if (!view->Flush() || !file->Flush()) return discard(systemError("flushing", partial));
  *digests = hasher.Final();
  return true;
}
