// The case-insensitive lookup of names that do not exist as written reads a
// folder once, not once per lookup, and still sees every change, whoever
// makes it and however fast.
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <initializer_list>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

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

// Turns watching on or off; off only in a build with the test hooks (false
// when it cannot be).
bool SetWatching(bool watching) {
#ifdef OSTREND_TEST_HOOKS
  AllowFolderWatching(watching);
  return true;
#else
  return watching;
#endif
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
  // The name in lower case goes while another stays, and comes back.
  ASSERT_TRUE(Create(folder + "/B.txt"));
  CreateBehindTheLayer(folder + "/a.TXT");
  ASSERT_TRUE(Fs().Delete(folder + "/a.txt"));
  EXPECT_EQ(ResolvePath(folder + "/A.txt"), folder + "/a.TXT");
  CreateBehindTheLayer(folder + "/b.txt");
  EXPECT_EQ(ResolvePath(folder + "/B.TXT"), folder + "/B.txt");
  ASSERT_TRUE(Fs().Delete(folder + "/B.txt"));
  EXPECT_EQ(ResolvePath(folder + "/B.TXT"), folder + "/b.txt");
  ASSERT_TRUE(Fs().CreateFolder(folder + "/Sub"));
  EXPECT_EQ(ResolvePath(folder + "/SUB/x"), folder + "/Sub/x");
  ASSERT_TRUE(Fs().RemoveFolder(folder + "/sub"));
  EXPECT_EQ(ResolvePath(folder + "/SUB/x"), folder + "/SUB/x");
}

// Another program's changes are seen however close in time they come to this
// process's own: the listing is never taken to be current when it may not be.
TEST(FolderListing, AnotherProgramsChangesAreNeverHiddenByOurOwn) {
  for (const bool watching : {true, false}) {
    SCOPED_TRACE(watching ? "watched" : "not watched");
    if (!SetWatching(watching)) continue;
    TempDir dir;
    const std::string folder = dir.Path();
    ASSERT_TRUE(Create(folder + "/Bar.vek"));
    ASSERT_TRUE(Create(folder + "/old.txt"));
    ASSERT_TRUE(Create(folder + "/other.txt"));
    ASSERT_TRUE(Create(folder + "/new.txt"));
    ASSERT_EQ(ResolvePath(folder + "/foo.vek"), folder + "/foo.vek");  // read and kept
    ASSERT_EQ(ResolvePath(folder + "/bar.vek"), folder + "/Bar.vek");

    // Another program makes Foo.vek and renames Bar.vek, and then this
    // process removes a file and replaces another, by their exact names.
    const int fd = ::open((folder + "/Foo.vek").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(::rename((folder + "/Bar.vek").c_str(), (folder + "/BAR.VEK").c_str()), 0);
    ASSERT_TRUE(Fs().Delete(folder + "/old.txt"));
    ASSERT_TRUE(Fs().Move(folder + "/new.txt", folder + "/other.txt", true));
    EXPECT_EQ(ResolvePath(folder + "/foo.vek"), folder + "/Foo.vek");
    EXPECT_EQ(ResolvePath(folder + "/bar.vek"), folder + "/BAR.VEK");
    // A new file of that name goes to the existing one: not a second Foo.vek.
    ASSERT_TRUE(Create(folder + "/FOO.VEK"));
    std::vector<std::string> names;
    ASSERT_TRUE(Fs().List(folder, "*", &names));
    EXPECT_EQ(names, (std::vector<std::string>{"BAR.VEK", "Foo.vek", "other.txt"}));
  }
  SetWatching(true);
}

// A change that leaves the folder's modification time as it was (the same
// tick of its clock, or a program that sets the time back) is seen too.
TEST(FolderListing, ChangesThatKeepTheFolderTimeAreSeen) {
  TempDir dir;
  const std::string folder = dir.Path();
  struct stat before;
  ASSERT_EQ(::stat(folder.c_str(), &before), 0);
  EXPECT_EQ(ResolvePath(folder + "/foo.vek"), folder + "/foo.vek");
  const int fd = ::open((folder + "/Foo.vek").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
  EXPECT_EQ(ResolvePath(folder + "/foo.vek"), folder + "/Foo.vek");
}

}  // namespace
