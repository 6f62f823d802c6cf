// CMergeWriter tells how far the new archive is written while it copies, so
// that the read-back and the disk follow a long copy instead of waiting for
// its end.
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/MergeWrite.h"
#include "net/HttpSession.h"
#include "platform/FileSystem.h"
#include "tests/support/TempDir.h"

namespace {

TEST(MergeWriter, ALongCopyIsToldAsLandedInPieces) {
  testsupport::TempDir dir;
  const std::string localPath = dir.Path() + "/local";
  std::string bytes(21 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
  ASSERT_TRUE(testsupport::WriteFile(localPath, bytes));
  std::unique_ptr<platform::File> local = platform::Fs().Open(localPath, platform::OpenMode::Read);
  std::unique_ptr<platform::File> output = platform::Fs().Open(dir.Path() + "/new", platform::OpenMode::CreateNew);
  ASSERT_TRUE(local && output);

  KHttpSession session;  // never asked: nothing is fetched
  const std::string url;
  const ProgressCallback progress;
  std::future<void> diskStart;
  std::vector<int64_t> landed;
  {
    CMergeWriter writer(session, url, *output, progress, static_cast<int64_t>(bytes.size()), diskStart,
                        [&landed](int64_t written) { landed.push_back(written); });
    // Two spans that follow each other in the local file make one copy.
    ASSERT_TRUE(writer.QueueCopy(*local, 0, 5 << 20));
    ASSERT_TRUE(writer.QueueCopy(*local, 5 << 20, 16 << 20));
    ASSERT_TRUE(writer.CopyQueued());
    if (diskStart.valid()) diskStart.wait();
  }
  output.reset();

  ASSERT_FALSE(landed.empty());
  EXPECT_EQ(landed.back(), static_cast<int64_t>(bytes.size()));
  int64_t before = 0;
  for (int64_t at : landed) {
    EXPECT_GT(at, before);
    EXPECT_LE(at - before, int64_t{4} << 20) << "a copy told as landed only after " << (at - before) << " bytes";
    before = at;
  }
  EXPECT_TRUE(testsupport::ReadFile(dir.Path() + "/new") == bytes);
}

}  // namespace
