#include <cstdint>
#include <fcntl.h>
#include <initializer_list>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "tests/support/TempDir.h"

namespace {

using namespace platform;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

std::string Win(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(Paths, ResolvesWithoutRegardToCase) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "Data/Sub/File.TXT", "f"));
  ASSERT_TRUE(WriteFile(dir / "Data/abc", "lower"));
  ASSERT_TRUE(WriteFile(dir / "Data/ABC", "upper"));
  ASSERT_TRUE(WriteFile(dir / "Data/aBc", "mixed"));
  struct Case {
    std::string given, resolved;
  };
  const Case cases[] = {
      {Win(dir / "data\\sub\\file.txt"), dir / "Data/Sub/File.TXT"},
      {Win(dir / "DATA\\\\SUB\\File.TXT"), dir / "Data/Sub/File.TXT"},
      {dir / "Data/Sub/", dir / "Data/Sub/"},
      // Exact name first; otherwise the first in byte order.
      {dir / "data/abc", dir / "Data/abc"},
      {dir / "data/aBc", dir / "Data/aBc"},
      {dir / "data/Abc", dir / "Data/ABC"},
      // Names that do not exist keep the letters given.
      {Win(dir / "data\\NewFolder\\New.Txt"), dir / "Data/NewFolder/New.Txt"},
      {Win(dir / "DATA\\sub\\Other.bin"), dir / "Data/Sub/Other.bin"},
      // Several folders missing below folders of other letters, or below
      // folders as written: the ones that exist are found either way.
      {Win(dir / "DATA\\SUB\\new\\deeper\\f.txt"), dir / "Data/Sub/new/deeper/f.txt"},
      {Win(dir / "Data\\Sub\\new\\deeper\\f.txt"), dir / "Data/Sub/new/deeper/f.txt"},
      {Win(dir / "Data\\SUB\\new\\f.txt"), dir / "Data/Sub/new/f.txt"},
      {dir / "data/sub/new/deeper/", dir / "Data/Sub/new/deeper/"},
      // A file where a folder is asked for ends the search.
      {Win(dir / "data\\sub\\FILE.TXT\\x\\y"), dir / "Data/Sub/File.TXT/x/y"},
      {dir / "Data/Sub/File.TXT/x/y", dir / "Data/Sub/File.TXT/x/y"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolvePath(c.given), c.resolved) << c.given;

  // Relative paths stay relative to the current folder.
  const std::string previous = SystemFileSystem().CurrentFolder();
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  EXPECT_EQ(ResolvePath("DATA\\SUB\\file.txt"), "Data/Sub/File.TXT");
  EXPECT_EQ(Fs().CurrentFolder(), dir.Path());
  ASSERT_EQ(chdir(previous.c_str()), 0);
}

TEST(FileSystem, NewFilesGetTheNameAsGivenInTheExistingFolder) {
  TempDir dir;
  ASSERT_TRUE(CreateFolders(dir / "Install/Data"));
  std::unique_ptr<File> file = Fs().Open(Win(dir / "install\\DATA\\New.Bin"), OpenMode::CreateAlways);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->Write("hello", 5));
  file.reset();
  EXPECT_EQ(ReadFile(dir / "Install/Data/New.Bin"), "hello");
  EXPECT_TRUE(CreateFolders(Win(dir / "install\\data\\Deep\\Er")));
  EXPECT_TRUE(FolderExists(dir / "Install/Data/Deep/Er"));
  EXPECT_TRUE(FileExists(dir / "INSTALL/data/new.bin"));
  EXPECT_FALSE(FolderExists(dir / "install/data/new.bin"));
}

TEST(FileSystem, ReadWriteSeekAndLength) {
  TempDir dir;
  std::unique_ptr<File> file = Fs().Open(dir / "f", OpenMode::OpenAlways);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->Write("0123456789", 10));
  ASSERT_TRUE(file->Seek(4));
  char buffer[16] = {};
  uint32_t got = 0;
  ASSERT_TRUE(file->Read(buffer, sizeof(buffer), &got));
  EXPECT_EQ(std::string(buffer, got), "456789");
  ASSERT_TRUE(file->Seek(3));
  ASSERT_TRUE(file->Truncate());
  uint64_t length = 0;
  ASSERT_TRUE(file->Length(&length));
  EXPECT_EQ(length, 3u);
  EXPECT_TRUE(file->Flush());
  file.reset();

  EXPECT_EQ(ReadFile(dir / "f"), "012");
  file = Fs().Open(dir / "f", OpenMode::OpenAlways);  // not truncated
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->Length(&length));
  EXPECT_EQ(length, 3u);
  SetLastError(0);
  EXPECT_FALSE(Fs().Open(dir / "missing", OpenMode::Read));
  EXPECT_EQ(LastError(), kErrorFileNotFound);
}

// Reading takes a plain file only, and the open never waits: a named pipe that
// nobody writes to would otherwise hold it for good, beyond any cancel.
TEST(FileSystem, ReadingOpensOnlyAPlainFileAndNeverWaits) {
  TempDir dir;
  const std::string pipe = dir / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  // A writer of the test's own first, so that an open that would wait for one
  // returns here.
  const int writer = open(pipe.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  const struct {
    const char* what;
    std::string path;
    uint32_t error;
  } cases[] = {
      {"a named pipe", pipe, kErrorBadFileType},
      {"a device", "/dev/null", kErrorBadFileType},
      {"a folder", dir.Path(), kErrorAccessDenied},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(Fs().Open(c.path, OpenMode::Read)) << c.what;
    EXPECT_EQ(LastError(), c.error) << c.what;
  }
  close(writer);
  if (HasFailure()) return;  // an open that waits would not come back below
  // Without a writer: refused at once all the same, and so is a copy of it.
  SetLastError(0);
  EXPECT_FALSE(Fs().Open(pipe, OpenMode::Read));
  EXPECT_EQ(LastError(), kErrorBadFileType);
  SetLastError(0);
  EXPECT_FALSE(Fs().Copy(pipe, dir / "copy", false));
  EXPECT_EQ(LastError(), kErrorBadFileType);
  EXPECT_FALSE(Exists(dir / "copy"));
  // A plain file still reads, and a copy of it is whole.
  ASSERT_TRUE(WriteFile(dir / "plain", "content"));
  std::unique_ptr<File> file = Fs().Open(dir / "plain", OpenMode::Read);
  ASSERT_TRUE(file);
  char buffer[16];
  uint32_t got = 0;
  ASSERT_TRUE(file->Read(buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "content");
  EXPECT_TRUE(Fs().Copy(dir / "plain", dir / "copy", false));
  EXPECT_EQ(ReadFile(dir / "copy"), "content");
}

TEST(FileSystem, ReadOnlyFilesAreNotWrittenOrDeletedButForcedDeletionWorks) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "ro.dat", "x"));
  ASSERT_TRUE(Fs().SetReadOnly(Win(dir / "RO.DAT"), true));
  FileInfo info;
  ASSERT_TRUE(Fs().Stat(dir / "ro.dat", &info));
  EXPECT_TRUE(info.readOnly);

  SetLastError(0);
  EXPECT_FALSE(Fs().Open(dir / "ro.dat", OpenMode::ReadWrite));
  EXPECT_EQ(LastError(), kErrorAccessDenied);
  EXPECT_TRUE(Fs().Open(dir / "ro.dat", OpenMode::Read));
  EXPECT_FALSE(Fs().Delete(dir / "ro.dat"));
  EXPECT_EQ(LastError(), kErrorAccessDenied);
  EXPECT_TRUE(Exists(dir / "ro.dat"));

  EXPECT_TRUE(DeleteFileForced(Win(dir / "RO.dat")));
  EXPECT_FALSE(Exists(dir / "ro.dat"));
  // Missing files (and files in missing folders) count as deleted.
  EXPECT_TRUE(DeleteFileForced(dir / "ro.dat"));
  EXPECT_TRUE(DeleteFileForced(dir / "no/such/file"));
  // Anything else is a failure: a folder, or a file in a folder closed to writing.
  ASSERT_TRUE(CreateFolders(dir / "sub"));
  EXPECT_FALSE(DeleteFileForced(dir / "sub"));
  ASSERT_TRUE(WriteFile(dir / "sub/kept", "k"));
  ASSERT_EQ(chmod((dir / "sub").c_str(), 0555), 0);
  if (geteuid() != 0) {
    EXPECT_FALSE(DeleteFileForced(dir / "sub/kept"));
    EXPECT_TRUE(Exists(dir / "sub/kept"));
  }
}

// Read-only belongs to the entry at the name: a link is never reported as
// read-only and never changed, nor is what it names, so that making a target
// writable before replacing it never reaches a file elsewhere.
TEST(FileSystem, ReadOnlyIsNeverTakenFromOrGivenToWhatALinkNames) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "outside", "kept"));
  ASSERT_EQ(chmod((dir / "outside").c_str(), 0444), 0);
  ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "link").c_str()), 0);
  const auto mode = [&] {
    struct stat st;
    return stat((dir / "outside").c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  };
  FileInfo info;
  ASSERT_TRUE(Fs().Stat(Win(dir / "LINK"), &info));
  EXPECT_TRUE(info.isLink);
  EXPECT_FALSE(info.readOnly);
  EXPECT_EQ(info.length, 4u);  // the rest is what the link names
  for (const bool readOnly : {false, true}) {
    SetLastError(0);
    EXPECT_FALSE(Fs().SetReadOnly(dir / "link", readOnly));
    EXPECT_EQ(LastError(), kErrorStoppedOnSymlink);
    EXPECT_EQ(mode(), 0444u);
  }
  // A forced deletion of the link takes the link alone.
  EXPECT_TRUE(DeleteFileForced(dir / "link"));
  EXPECT_FALSE(Exists(dir / "link"));
  EXPECT_EQ(mode(), 0444u);
  EXPECT_EQ(ReadFile(dir / "outside"), "kept");
  // The file itself still has its attribute read and changed.
  ASSERT_TRUE(Fs().Stat(dir / "outside", &info));
  EXPECT_FALSE(info.isLink);
  EXPECT_TRUE(info.readOnly);
  EXPECT_TRUE(Fs().SetReadOnly(dir / "outside", false));
  EXPECT_EQ(mode(), 0644u);
}

// A file made with a note carries it from the moment it has its name; the
// note is read from the file at the name, never from what a link names, and
// whatever had the name (a link included) is replaced, never written through.
TEST(FileSystem, AFileMadeWithANoteHasItFromTheStart) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "outside", "kept"));
  ASSERT_TRUE(WriteFile(dir / "plain", "no note"));
  ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "link").c_str()), 0);
  std::string note;
  EXPECT_FALSE(Fs().ReadNote(dir / "plain", &note));
  EXPECT_FALSE(Fs().ReadNote(dir / "missing", &note));
  for (const char* name : {"new", "plain", "link"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<File> file = Fs().CreateWithNote(Win(dir / name), std::string("made by us: ") + name);
    ASSERT_TRUE(file) << LastErrorText();
    ASSERT_TRUE(file->Write("new", 3));
    file.reset();
    ASSERT_TRUE(Fs().ReadNote(dir / name, &note));
    EXPECT_EQ(note, std::string("made by us: ") + name);
    struct stat st;
    ASSERT_EQ(lstat((dir / name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile(dir / name), "new");
  }
  EXPECT_EQ(ReadFile(dir / "outside"), "kept");
  // A link to a noted file has no note of its own.
  ASSERT_EQ(symlink((dir / "new").c_str(), (dir / "link2").c_str()), 0);
  EXPECT_FALSE(Fs().ReadNote(dir / "link2", &note));
  // A read-only file is not replaced, as Open does not replace it.
  ASSERT_EQ(chmod((dir / "plain").c_str(), 0444), 0);
  EXPECT_FALSE(Fs().CreateWithNote(dir / "plain", "x"));
  EXPECT_EQ(ReadFile(dir / "plain"), "new");
}

TEST(FileSystem, MoveAndCopyReplaceOnlyWritableTargets) {
  TempDir dir;
  struct Op {
    const char* name;
    bool (*run)(const std::string&, const std::string&, bool allowReplace);
    bool keepsSource;
    uint32_t refusedCode;
  };
  const Op ops[] = {
      {"move", [](const std::string& a, const std::string& b, bool r) { return Fs().Move(a, b, r); },
       false, kErrorAlreadyExists},
      {"copy", [](const std::string& a, const std::string& b, bool r) { return Fs().Copy(a, b, !r); },
       true, kErrorFileExists},
  };
  for (const Op& op : ops) {
    ASSERT_TRUE(WriteFile(dir / "src", "new"));
    ASSERT_TRUE(WriteFile(dir / "Dst", "old"));

    SetLastError(0);
    EXPECT_FALSE(op.run(dir / "src", dir / "dst", false)) << op.name;
    EXPECT_EQ(LastError(), op.refusedCode) << op.name;
    EXPECT_EQ(ReadFile(dir / "Dst"), "old") << op.name;

    ASSERT_TRUE(Fs().SetReadOnly(dir / "Dst", true));
    SetLastError(0);
    EXPECT_FALSE(op.run(dir / "src", dir / "dst", true)) << op.name;
    EXPECT_EQ(LastError(), kErrorAccessDenied) << op.name;
    EXPECT_EQ(ReadFile(dir / "Dst"), "old") << op.name;
    ASSERT_TRUE(Fs().SetReadOnly(dir / "Dst", false));

    EXPECT_TRUE(op.run(Win(dir / "SRC"), Win(dir / "DST"), true)) << op.name;
    EXPECT_EQ(ReadFile(dir / "Dst"), "new") << op.name;
    EXPECT_FALSE(Exists(dir / "DST")) << op.name;  // the existing name was replaced
    EXPECT_EQ(Exists(dir / "src"), op.keepsSource) << op.name;

    SetLastError(0);
    EXPECT_FALSE(op.run(dir / "missing", dir / "other", true)) << op.name;
    EXPECT_EQ(LastError(), kErrorFileNotFound) << op.name;
    ASSERT_TRUE(DeleteFileForced(dir / "Dst"));
  }
}

// A large replaced file is released off the caller's thread: the move
// replaces it at once, and its last handle is closed soon after. The old
// file is told by its inode, so handles the layer keeps for itself (the
// folder watch) do not count.
TEST(FileSystem, MoveOverALargeFileReplacesItAndReleasesIt) {
  TempDir dir;
  auto handlesOn = [](ino_t inode) {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      struct stat target {};
      if (stat(entry.path().c_str(), &target) == 0 && target.st_ino == inode) ++count;
    }
    return count;
  };
  ASSERT_TRUE(WriteFile(dir / "new.vek", "new"));
  ASSERT_TRUE(WriteFile(dir / "Pack.vek", std::string(32 << 20, 'o')));
  struct stat old {};
  ASSERT_EQ(stat((dir / "Pack.vek").c_str(), &old), 0);
  ASSERT_TRUE(Fs().Move(dir / "new.vek", Win(dir / "pack.vek"), true));
  EXPECT_EQ(ReadFile(dir / "Pack.vek"), "new");
  EXPECT_FALSE(Exists(dir / "new.vek"));
  for (int waited = 0; handlesOn(old.st_ino) > 0 && waited < 2000; waited += 10) SleepMs(10);
  EXPECT_EQ(handlesOn(old.st_ino), 0u);
}

TEST(FileSystem, CopyKeepsTheLastWriteTime) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "a", "content"));
  const FileTime time = FileTimeFromUnix(1262304000, 123456700);  // 2010-01-01
  ASSERT_TRUE(Fs().SetLastWriteTime(dir / "a", time));
  ASSERT_TRUE(Fs().Copy(dir / "a", dir / "b", true));
  FileInfo info;
  ASSERT_TRUE(Fs().Stat(dir / "b", &info));
  EXPECT_EQ(info.lastWrite, time);
  EXPECT_EQ(info.length, 7u);
  EXPECT_EQ(ReadFile(dir / "b"), "content");
}

// Source and target that name the same file (here by letter case): the copy
// is refused and the file keeps its content.
TEST(FileSystem, CopyOntoItselfIsRefused) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "Same.dll", "content"));
  SetLastError(0);
  EXPECT_FALSE(Fs().Copy(dir / "Same.dll", dir / "same.DLL", false));
  EXPECT_EQ(LastError(), kErrorSharingViolation);
  EXPECT_EQ(ReadFile(dir / "Same.dll"), "content");
}

TEST(FileSystem, LastWriteTimeInTheStoredForm) {
  EXPECT_EQ(FileTimeFromUnix(0, 0), 116444736000000000ull);
  EXPECT_EQ(FileTimeFromUnix(1577836800, 999), 132223104000000009ull);  // 2020-01-01

  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "f", "x"));
  const FileTime times[] = {132223104000000000ull, 132223104012345670ull, 116444736000000000ull};
  for (FileTime time : times) {
    ASSERT_TRUE(Fs().SetLastWriteTime(Win(dir / "F"), time));
    FileInfo info;
    ASSERT_TRUE(Fs().Stat(dir / "f", &info));
    EXPECT_EQ(info.lastWrite, time);
    struct stat st;
    ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
    EXPECT_EQ(static_cast<int64_t>(st.st_mtim.tv_sec),
              static_cast<int64_t>(time / 10000000) - 11644473600LL);
  }
  SetLastError(0);
  FileInfo info;
  EXPECT_FALSE(Fs().Stat(dir / "missing", &info));
  EXPECT_EQ(LastError(), kErrorFileNotFound);
}

TEST(FileSystem, ListMatchesPatternWithoutRegardToCase) {
  TempDir dir;
  for (const char* name : {"b.dl-", "a.dl-", "C.DL-", "d.dll", "e.dl-.bak", "x.dl"}) {
    ASSERT_TRUE(WriteFile(dir / (std::string("support/") + name), "x"));
  }
  ASSERT_TRUE(CreateFolders(dir / "support/folder.dl-"));
  std::vector<std::string> names;
  ASSERT_TRUE(Fs().List(Win(dir / "SUPPORT"), "*.dl-", &names));
  EXPECT_EQ(names, (std::vector<std::string>{"C.DL-", "a.dl-", "b.dl-"}));
  ASSERT_TRUE(Fs().List(dir / "support", "?.DL?", &names));
  EXPECT_EQ(names, (std::vector<std::string>{"C.DL-", "a.dl-", "b.dl-", "d.dll"}));
  EXPECT_FALSE(Fs().List(dir / "nowhere", "*", &names));
}

TEST(FileSystem, ProgramPathIsThisTestProgram) {
  const std::string path = Fs().ProgramPath();
  EXPECT_EQ(BaseName(path), "ostrend_platform_tests");
  EXPECT_TRUE(FileExists(path));
}

TEST(Paths, BaseNameAndFolderOf) {
  EXPECT_EQ(BaseName("c:\\games\\ostrend\\patcher.exe"), "patcher.exe");
  EXPECT_EQ(FolderOf("c:\\games\\ostrend\\patcher.exe"), "c:\\games\\ostrend");
  EXPECT_EQ(BaseName("a/b\\c"), "c");
  EXPECT_EQ(FolderOf("a/b\\c"), "a/b");
  EXPECT_EQ(BaseName("name"), "name");
  EXPECT_EQ(FolderOf("name"), "");
  EXPECT_EQ(ToSlashes("a\\\\b//c\\"), "a/b/c/");
}

}  // namespace
