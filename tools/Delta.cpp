/*
 * Builds a delta file by compressing the newer content with libzstd while the older content is
 * referenced as a prefix, then writes the single resulting frame with WriteWholeFile.
 * DeltaWindowLog sizes the window so that matches can reach back across both contents. Ok turns
 * each libzstd return code into a one-line error that names the step that failed.
 */
#include "tools/Delta.h"

#include <zstd.h>

#include <algorithm>
#include <memory>

#include "tools/Files.h"

namespace {

// Deleter that lets unique_ptr free the compression context on every return path.
struct FreeCCtx {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

bool Ok(size_t code, const char* doing, std::string* error) {
  if (!ZSTD_isError(code)) return true;
  *error = std::string("making a delta: ") + doing + ": " + ZSTD_getErrorName(code);
  return false;
}

}  // namespace

// Doubles from 2^10 until the window covers both sizes together, capped at 2^31. For 3000 older
// and 2000 newer bytes the reach is 5000, and the result is 13 (8192).
int DeltaWindowLog(uint64_t olderSize, uint64_t newerSize) {
  const uint64_t reach = olderSize + newerSize;
  int log = 10;  // libzstd's least window
  while (log < 31 && (uint64_t{1} << log) < reach) ++log;
  return log;
}

bool MakeDelta(const std::string& older, const std::string& newer, const std::string& deltaPath,
               uint64_t* deltaSize, std::string* error, int level) {
  std::unique_ptr<ZSTD_CCtx, FreeCCtx> context(ZSTD_createCCtx());
  if (!context) {
    *error = "making a delta: no memory for the compressor";
    return false;
  }
  ZSTD_CCtx* c = context.get();
  // Sized to libzstd's worst case for newer, so the one compress2 call always has room.
  std::string frame(ZSTD_compressBound(newer.size()), '\0');
  size_t written = 0;
  // The chain stops at the first failing step. The prefix is referenced, not copied, and applies
  // only to the next frame, so older must stay alive until compress2 has returned.
  if (!Ok(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level), "level", error) ||
      !Ok(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, DeltaWindowLog(older.size(), newer.size())), "window", error) ||
      !Ok(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1), "long distance matching", error) ||
      !Ok(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1), "content size", error) ||
      !Ok(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 0), "checksum", error) ||
      !Ok(ZSTD_CCtx_setPledgedSrcSize(c, newer.size()), "size", error) ||
      !Ok(ZSTD_CCtx_refPrefix(c, older.data(), older.size()), "prefix", error) ||
      !Ok(written = ZSTD_compress2(c, frame.data(), frame.size(), newer.data(), newer.size()), "compressing", error)) {
    return false;
  }
  frame.resize(written);
  *deltaSize = written;
  return WriteWholeFile(deltaPath, frame, error);
}
