// The case-insensitive lookup of names that do not exist as written reads a
// folder once per change, not once per lookup, and still sees every change.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "platform/posix/FolderListings.h"
#include "tests/support/TempDir.h"

namespace {

using namespace platform;
using testsupport::TempDir;

bool Create(const std::string& path) { return Fs().Open(path, OpenMode::CreateAlways) != nullptr; }

// Makes path the way another program would: past the layer, a clock tick later
// than the folder's last change.
void CreateBehindTheLayer(const std::string& path) {
  SleepMs(20);
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
}

TEST(FolderListing, NewNamesCostOneReadingOfTheirFolder) {
#ifndef OSTREND_TEST_HOOKS
  GTEST_SKIP() << "the count of folder readings is kept only in a build with the test hooks";
#else
  TempDir dir;
  const std::string folder = dir.Path() + "/Data";
  ASSERT_TRUE(Fs().CreateFolder(folder));
  const uint64_t before = FolderScans();
  for (int i = 0; i < 300; ++i) {
    const std::string name = "/Piece" + std::to_string(i) + ".DAT";
    ASSERT_TRUE(Create(folder + name + ".tmp"));
    ASSERT_TRUE(Fs().Move(folder + name + ".tmp", folder + name, true));
  }
  EXPECT_LE(FolderScans() - before, 2u);
  for (int i = 0; i < 300; ++i) {
    const std::string name = "/Piece" + std::to_string(i) + ".DAT";
    EXPECT_EQ(ResolvePath(dir.Path() + "/data/piece" + std::to_string(i) + ".dat"), folder + name);
    EXPECT_EQ(ResolvePath(folder + name + ".TMP"), folder + name + ".TMP");  // gone: kept as given
  }
#endif
}

TEST(FolderListing, EveryChangeIsSeen) {
  TempDir dir;
  const std::string folder = dir.Path();
  EXPECT_EQ(ResolvePath(folder + "/other.txt"), folder + "/other.txt");

  // By another program.
  CreateBehindTheLayer(folder + "/OTHER.TXT");
  EXPECT_EQ(ResolvePath(folder + "/other.txt"), folder + "/OTHER.TXT");
  SleepMs(20);
  ASSERT_EQ(::unlink((folder + "/OTHER.TXT").c_str()), 0);
  EXPECT_EQ(ResolvePath(folder + "/other.txt"), folder + "/other.txt");

  // Through the layer: two names that fold alike, the first in byte order wins.
  ASSERT_TRUE(Create(folder + "/a.txt"));
  EXPECT_EQ(ResolvePath(folder + "/A.txt"), folder + "/a.txt");
  CreateBehindTheLayer(folder + "/A.TXT");
  EXPECT_EQ(ResolvePath(folder + "/A.txt"), folder + "/A.TXT");
  ASSERT_TRUE(Fs().Delete(folder + "/A.TXT"));
  EXPECT_EQ(ResolvePath(folder + "/A.txt"), folder + "/a.txt");
  ASSERT_TRUE(Fs().CreateFolder(folder + "/Sub"));
  EXPECT_EQ(ResolvePath(folder + "/SUB/x"), folder + "/Sub/x");
  ASSERT_TRUE(Fs().RemoveFolder(folder + "/sub"));
  EXPECT_EQ(ResolvePath(folder + "/SUB/x"), folder + "/SUB/x");
}

}  // namespace
