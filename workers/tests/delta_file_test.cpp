// Applying a delta to files another process changes meanwhile: the delta
// fails, as any bad delta does, and the process lives on.
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "archive/Adler32.h"
#include "archive/FileDigests.h"
#include "archive/FileFingerprint.h"
#include "platform/FileSystem.h"
#include "tests/support/TempDir.h"
#include "workers/DeltaFile.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

std::string Noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The delta of newer from older, as the publisher makes one (a zstd frame
// stating its size, older as its prefix).
std::string DeltaOf(const std::string& older, const std::string& newer) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  std::string frame(ZSTD_compressBound(newer.size()), '\0');
  ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, 25);
  ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1);
  ZSTD_CCtx_refPrefix(c, older.data(), older.size());
  const size_t written = ZSTD_compress2(c, frame.data(), frame.size(), newer.data(), newer.size());
  ZSTD_freeCCtx(c);
  EXPECT_FALSE(ZSTD_isError(written));
  frame.resize(ZSTD_isError(written) ? 0 : written);
  return frame;
}

// The old file is cut short (by another program) while the delta is applied
// from it: what was in view of it is gone, which the system reports on POSIX
// with SIGBUS, a signal that would end the patcher.
TEST(ApplyDelta, AnOldFileCutShortWhileInUseFailsTheDelta) {
  TempDir dir;
  const std::string older = Noise(8 << 20, 1);
  std::string newer = older;
  const std::string edits = Noise(40 * 4000, 2);
  for (size_t i = 0; i < 40; ++i) newer.replace(i * (newer.size() / 40) + 99, 4000, edits.substr(i * 4000, 4000));
  const std::string delta = DeltaOf(older, newer);
  ASSERT_GT(delta.size(), 64u << 10);
  ASSERT_TRUE(WriteFile(dir / "game.bin", older));
  ASSERT_TRUE(WriteFile(dir / "game.bin.delta.part", delta));
  FileFingerprint expected;
  expected.size = static_cast<int32_t>(newer.size());
  expected.checksum = AdlerUpdate(kAdlerInitial, newer.data(), newer.size());

  const std::string base = dir / "game.bin";
  const std::string partial = dir / "game.bin.part";
  EXPECT_EXIT(
      {
        bool cut = false;
        const ProgressCallback truncateOnce = [&](float) {
          if (!cut) std::filesystem::resize_file(base, 0);
          cut = true;
          return true;
        };
        FileDigests digests;
        std::string why;
        const bool applied = ApplyDelta(base, dir / "game.bin.delta.part", partial, expected, truncateOnce,
                                        DigestKinds{true, false}, &digests, &why);
        std::_Exit(!applied && !platform::FileExists(partial) ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
