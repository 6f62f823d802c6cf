#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/TempDir.h"

namespace {

using namespace platform;
using testsupport::FaultFileSystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

class FaultFileSystemTest : public ::testing::Test {
 protected:
  TempDir dir;
  FaultFileSystem faults;
  ScopedFileSystem installed{faults};
};

// Each kind of call fails exactly at the n-th call after arming, with the code
// a real failure of that kind gives; the calls around it go through.
TEST_F(FaultFileSystemTest, FailsOnlyTheNthCallOfAKind) {
  ASSERT_TRUE(WriteFile(dir / "f", "x"));
  std::unique_ptr<File> file = Fs().Open(dir / "f", OpenMode::ReadWrite);
  ASSERT_TRUE(file);
  int serial = 0;
  auto fresh = [&] {  // a new file for calls that use one up
    const std::string path = dir / ("g" + std::to_string(++serial));
    WriteFile(path, "y");
    return path;
  };
  struct Kind {
    const char* name;
    std::function<void(int)> arm;
    std::function<bool()> call;
    uint32_t code;
  };
  const Kind kinds[] = {
      {"read", [&](int n) { faults.FailNthRead(n); },
       [&] {
         char byte;
         uint32_t got = 0;
         return file->Seek(0) && file->Read(&byte, 1, &got);
       },
       kErrorGenFailure},
      {"write", [&](int n) { faults.FailNthWrite(n); }, [&] { return file->Write("ab", 2); },
       kErrorGenFailure},
      {"flush", [&](int n) { faults.FailNthFlush(n); }, [&] { return file->Flush(); },
       kErrorGenFailure},
      {"open", [&](int n) { faults.FailNthOpen(n); },
       [&] { return Fs().Open(dir / "f", OpenMode::Read) != nullptr; }, kErrorSharingViolation},
      {"move", [&](int n) { faults.FailNthMove(n); },
       [&] { return Fs().Move(fresh(), dir / "moved", true); }, kErrorAccessDenied},
      {"delete", [&](int n) { faults.FailNthDelete(n); }, [&] { return Fs().Delete(fresh()); },
       kErrorAccessDenied},
  };
  for (const Kind& kind : kinds) {
    ASSERT_TRUE(kind.call()) << kind.name;  // calls before arming do not count
    kind.arm(2);
    EXPECT_TRUE(kind.call()) << kind.name;
    SetLastError(0);
    EXPECT_FALSE(kind.call()) << kind.name;
    EXPECT_EQ(LastError(), kind.code) << kind.name;
    EXPECT_TRUE(kind.call()) << kind.name;
    kind.arm(1);
    faults.ClearFaults();
    EXPECT_TRUE(kind.call()) << kind.name;
  }
}

TEST_F(FaultFileSystemTest, FailedMoveAndDeleteLeaveFilesInPlace) {
  ASSERT_TRUE(WriteFile(dir / "a", "new"));
  ASSERT_TRUE(WriteFile(dir / "b", "old"));
  faults.FailNthMove(1);
  faults.FailNthDelete(1);
  EXPECT_FALSE(Fs().Move(dir / "a", dir / "b", true));
  EXPECT_FALSE(Fs().Delete(dir / "a"));
  EXPECT_EQ(ReadFile(dir / "a"), "new");
  EXPECT_EQ(ReadFile(dir / "b"), "old");
  EXPECT_EQ(faults.MoveCalls(), 1);
}

// A move of a file whose written bytes no handle has flushed yet is noted; a
// flush through any handle of the file, before the move, clears it.
TEST_F(FaultFileSystemTest, NotesAMoveBeforeTheFlushOfWhatWasWritten) {
  const std::string early = dir / "early", flushed = dir / "flushed", other = dir / "other";
  for (const std::string& path : {early, flushed, other}) {
    std::unique_ptr<File> file = Fs().Open(path, OpenMode::CreateAlways);
    ASSERT_TRUE(file && file->Write("bytes", 5));
    if (path == flushed) {
      ASSERT_TRUE(file->Flush());
    }
  }
  std::unique_ptr<File> again = Fs().Open(other, OpenMode::ReadWrite);  // a handle of its own
  ASSERT_TRUE(again && again->Flush());
  for (const std::string& path : {early, flushed, other}) ASSERT_TRUE(Fs().Move(path, path + ".moved", true));
  EXPECT_EQ(faults.MovedBeforeFlush(), std::vector<std::string>{early});
}

TEST_F(FaultFileSystemTest, FullDiskRefusesWritesThatDoNotFit) {
  std::unique_ptr<File> file = Fs().Open(dir / "f", OpenMode::CreateAlways);
  ASSERT_TRUE(file);
  faults.SetFreeSpace(10);
  EXPECT_TRUE(file->Write("123456", 6));
  SetLastError(0);
  EXPECT_FALSE(file->Write("12345", 5));  // does not fit: nothing written
  EXPECT_EQ(LastError(), kErrorDiskFull);
  EXPECT_TRUE(file->Write("abcd", 4));
  EXPECT_FALSE(file->Write("z", 1));
  uint64_t length = 0;
  ASSERT_TRUE(file->Length(&length));
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(ReadFile(dir / "f"), "123456abcd");

  // Copies need room for the whole file too.
  ASSERT_TRUE(WriteFile(dir / "src", "0123"));
  faults.SetFreeSpace(3);
  EXPECT_FALSE(Fs().Copy(dir / "src", dir / "dst", false));
  EXPECT_EQ(LastError(), kErrorDiskFull);
  faults.ClearFaults();
  EXPECT_TRUE(Fs().Copy(dir / "src", dir / "dst", false));
  EXPECT_TRUE(file->Write("more", 4));
}

// Whether the system copies ranges between files itself (copy_file_range);
// Windows has no such call for NTFS, and every copy takes the portable path.
#ifdef _WIN32
constexpr bool kSystemCopiesRanges = false;
#else
constexpr bool kSystemCopiesRanges = true;
#endif

// CopyRange gives the same bytes whether the system copies them or refuses and
// the blocks of the portable copy do: from any offset, to the current position,
// across several blocks, and not past the end of the source.
TEST_F(FaultFileSystemTest, CopyRangeWithAndWithoutTheSystemsCopy) {
  std::string source(3 * (1 << 20) + 4099, '\0');
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i * 131 + i / 4093);
  ASSERT_TRUE(WriteFile(dir / "src", source));
  struct Case {
    uint64_t offset, length;
  } cases[] = {{0, source.size()}, {5, 1}, {4097, 2 * (1 << 20) + 3}, {source.size(), 0}};
  for (bool refuse : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length) + (refuse ? " refused" : " direct"));
      faults.RefuseDirectCopies(refuse);
      const uint64_t bytesBefore = faults.DirectCopyBytes();
      std::unique_ptr<File> from = Fs().Open(dir / "src", OpenMode::Read);
      std::unique_ptr<File> to = Fs().Open(dir / "dst", OpenMode::CreateAlways);
      ASSERT_TRUE(from && to);
      ASSERT_TRUE(to->Write("head", 4));
      ASSERT_TRUE(from->Seek(7));  // the source's own position plays no part
      ASSERT_TRUE(to->CopyRange(*from, c.offset, c.length));
      EXPECT_EQ(to->Tell(), 4 + c.length);
      ASSERT_TRUE(to->Write("tail", 4));
      to.reset();
      EXPECT_EQ(ReadFile(dir / "dst"), "head" + source.substr(c.offset, c.length) + "tail");
      EXPECT_EQ(faults.DirectCopyBytes() - bytesBefore, refuse || !kSystemCopiesRanges ? 0 : c.length);
    }
    std::unique_ptr<File> from = Fs().Open(dir / "src", OpenMode::Read);
    std::unique_ptr<File> to = Fs().Open(dir / "dst", OpenMode::CreateAlways);
    EXPECT_FALSE(to->CopyRange(*from, source.size() - 10, 11)) << "past the end, refused " << refuse;
  }
  EXPECT_GT(faults.DirectCopyCalls(), 0);

  // A direct copy needs room for its bytes like a write.
  faults.ClearFaults();
  faults.SetFreeSpace(100);
  std::unique_ptr<File> from = Fs().Open(dir / "src", OpenMode::Read);
  std::unique_ptr<File> to = Fs().Open(dir / "dst", OpenMode::CreateAlways);
  SetLastError(0);
  EXPECT_FALSE(to->CopyRange(*from, 0, 101));
  EXPECT_EQ(LastError(), kErrorDiskFull);
  EXPECT_TRUE(to->CopyRange(*from, 0, 100));
}

}  // namespace
