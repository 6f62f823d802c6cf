// A file seen in memory: read as it is, and written through a view into the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#ifndef _WIN32
#include "tests/support/SmallDisk.h"
#endif
#include "tests/support/TempDir.h"

namespace {

using namespace platform;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(FileView, ReadsAndWritesTheFilesBytes) {
  TempDir dir;
  const std::string path = dir / "mapped.bin";
  ASSERT_TRUE(WriteFile(path, "0123456789"));
  {
    std::unique_ptr<File> file = Fs().Open(path, OpenMode::Read);
    ASSERT_TRUE(file);
    std::unique_ptr<FileView> view = file->Map(10, false);
    ASSERT_TRUE(view) << LastErrorText();
    file.reset();  // the view outlives the file
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view->Data()), view->Size()), "0123456789");
    EXPECT_TRUE(view->Flush());
  }
  {
    std::unique_ptr<File> file = Fs().Open(path, OpenMode::ReadWrite);
    ASSERT_TRUE(file);
    // Past the end, and nothing at all: refused.
    EXPECT_FALSE(file->Map(11, true));
    EXPECT_FALSE(file->Map(0, true));
    ASSERT_TRUE(file->Seek(16) && file->Truncate());
    std::unique_ptr<FileView> view = file->Map(16, true);
    ASSERT_TRUE(view) << LastErrorText();
    std::memcpy(view->Data() + 10, "abcdef", 6);
    // Released pages come back from the file, with what was written.
    view->Release(0, 16);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view->Data()), 16), "0123456789abcdef");
    EXPECT_TRUE(view->Flush());
    EXPECT_TRUE(file->Flush());
  }
  EXPECT_EQ(ReadFile(path), "0123456789abcdef");
}

#ifndef _WIN32
// A file made long (sparse) on a disk without room for its bytes: the view is
// refused, where writing through it would kill the process (SIGBUS) at the
// first page the disk has no room for.
TEST(FileView, AWritableViewOfMoreThanTheDiskHoldsIsRefused) {
  TempDir dir;
  testsupport::CSmallDisk disk(dir.Path(), "size=256k");
  if (!disk.Mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (" << disk.Error() << "); the check needs one";
  const std::string path = dir / "partial.bin";
  constexpr uint64_t kLength = 4 << 20;
  EXPECT_EXIT(
      {
        std::unique_ptr<File> file = Fs().Open(path, OpenMode::CreateAlways);
        if (!file || !file->Seek(kLength) || !file->Truncate()) std::_Exit(3);
        std::unique_ptr<FileView> view = file->Map(kLength, true);
        if (!view) std::_Exit(0);
        std::memset(view->Data(), 'x', kLength);
        std::_Exit(view->Flush() ? 2 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
