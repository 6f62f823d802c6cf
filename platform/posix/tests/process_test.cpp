/*
 * Tests the POSIX command-line splitting and process starting. SplitCommandLine is checked against
 * a table of lines and the arguments each must give. StartProcess is checked by having it launch
 * small shell scripts made by WriteProbe. Each script records its working folder, OSTREND_PROBE
 * and its arguments into a file. The test waits for that file with WaitForFile and compares it
 * with text built by Lines. Each StartProcessTest gets a fresh temporary folder and starts with
 * OSTREND_PROBE unset.
 */
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Errors.h"
#include "platform/Process.h"
#include "platform/System.h"
#include "tests/support/TempDir.h"

namespace {

using platform::SplitCommandLine;
using platform::StartProcess;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Backslashes are plain except before a quote: 2n of them give n and the quote toggles quoting,
// while 2n+1 give n and a literal quote. Inside quotes, a doubled quote gives one quote and
// quoting goes on, so "a"" b" keeps its blank.
TEST(SplitCommandLine, FollowsTheQuotingRules) {
  struct Case {
    std::string line;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"", {}},
      {" \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"  lead  trail  ", {"lead", "trail"}},
      {R"("a b" c)", {"a b", "c"}},
      {R"(x"a b"y)", {"xa by"}},
      {R"("" a "")", {"", "a", ""}},
      {R"("unterminated arg)", {"unterminated arg"}},
      {R"(a\b c\\d)", {R"(a\b)", R"(c\\d)"}},
      {R"(a\\)", {R"(a\\)"}},
      {R"(\"a)", {R"("a)"}},
      {R"(\\"a b")", {R"(\a b)"}},
      {R"(\\\"a)", {R"(\"a)"}},
      {R"(\\\\"a b")", {R"(\\a b)"}},
      {R"("a\"b")", {R"(a"b)"}},
      {R"("a""b" c)", {R"(a"b)", "c"}},
      {R"("a"" b" c)", {R"(a" b)", "c"}},
      {R"("c:\games\ostrend\data\q5.exe" -x token)",
       {R"(c:\games\ostrend\data\q5.exe)", "-x", "token"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

// Waits until path exists (the started program writes it last), at most 10 s.
bool WaitForFile(const std::string& path) {
  // 2000 tries of 5 ms make the 10 s limit; polling is needed because StartProcess returns without
  // waiting for the program.
  for (int i = 0; i < 2000; ++i) {
    if (access(path.c_str(), F_OK) == 0) return true;
    platform::SleepMs(5);
  }
  return false;
}

std::string ToBackslashes(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// A program that writes its working folder, the variable OSTREND_PROBE and its
// arguments, one a line, to out.
void WriteProbe(const std::string& path, const std::string& out) {
  // Output goes to out.part and is then renamed to out, so it appears whole and WaitForFile never
  // catches a half-written file.
  ASSERT_TRUE(WriteFile(path,
                        "#!/bin/sh\n"
                        "{ pwd; printf '%s\\n' \"$OSTREND_PROBE\" \"$@\"; } > '" +
                            out + ".part'\n"
                            "/bin/mv '" + out + ".part' '" + out + "'\n"));
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class StartProcessTest : public ::testing::Test {
 protected:
  // Unset here because setenv lasts for the whole process: a value set by one test would otherwise
  // reach the next, whose probe expects an empty line.
  StartProcessTest() { unsetenv("OSTREND_PROBE"); }
  TempDir dir;
  std::string out = dir / "out.txt";
};

TEST_F(StartProcessTest, PassesFolderEnvironmentAndArgumentsWithoutWaiting) {
  WriteProbe(dir / "probe", out);
  ASSERT_EQ(mkdir((dir / "Work").c_str(), 0755), 0);
  setenv("OSTREND_PROBE", "inherited", 1);

  // The quoted program path uses backslashes, and a\"b must arrive as a"b.
  const std::string line = "\"" + ToBackslashes(dir / "probe") + R"(" one "two three" a\"b)";
  // The working folder is given in other letters and with a trailing backslash, yet the probe must
  // report dir/Work.
  ASSERT_EQ(StartProcess(line, ToBackslashes(dir / "work") + "\\"), platform::kErrorSuccess);

  ASSERT_TRUE(WaitForFile(out));
  EXPECT_EQ(ReadFile(out), Lines({dir / "Work", "inherited", "one", "two three", "a\"b"}));
  // Nothing is left behind to reap.
  errno = 0;
  // ECHILD from a non-blocking waitpid means this process has no child at all, so the started
  // program left no zombie.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(StartProcessTest, UnquotedProgramWithBlanksIsTheFirstExistingPrefix) {
  ASSERT_EQ(mkdir((dir / "My Games").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "My Games/data").c_str(), 0755), 0);
  WriteProbe(dir / "My Games/data/run", out);

  // The form the launcher builds: folder, then "\data\..." after its own "\".
  const std::string program = ToBackslashes(dir / "my games") + "\\\\DATA\\run";
  ASSERT_EQ(StartProcess(program + " a \"b c\"", dir.Path()), platform::kErrorSuccess);
  ASSERT_TRUE(WaitForFile(out));
  EXPECT_EQ(ReadFile(out), Lines({dir.Path(), "", "a", "b c"}));

  // A file named by a shorter prefix wins, and gets the rest as arguments.
  ASSERT_EQ(unlink(out.c_str()), 0);
  // Now the prefix ending at "My" names a file, so it runs and the rest of the path becomes its
  // first argument.
  WriteProbe(dir / "My", out);
  ASSERT_EQ(StartProcess(program + " a", dir.Path()), platform::kErrorSuccess);
  ASSERT_TRUE(WaitForFile(out));
  EXPECT_EQ(ReadFile(out), Lines({dir.Path(), "", "games\\\\DATA\\run", "a"}));
}

TEST_F(StartProcessTest, MissingProgramGivesFileNotFound) {
  ASSERT_EQ(mkdir((dir / "Some Folder").c_str(), 0755), 0);
  // Every line here must give kErrorFileNotFound both as the result and as the last error: empty,
  // blank, missing, a folder, and a bare name found nowhere on PATH.
  const std::string lines[] = {
      "",
      "   ",
      dir / "missing",
      dir / "Some Folder/missing arg",
      "\"" + (dir / "Some Folder") + "\" arg",  // a folder is no program
      "\"" + (dir / "missing") + "\"",
      "ostrend-no-such-program-anywhere",
  };
  for (const std::string& line : lines) {
    platform::SetLastError(0);
    EXPECT_EQ(StartProcess(line, dir.Path()), platform::kErrorFileNotFound) << line;
    EXPECT_EQ(platform::LastError(), platform::kErrorFileNotFound) << line;
  }
}

TEST_F(StartProcessTest, BareNameIsSearchedOnPath) {
  const std::string line = "sh -c \"pwd > '" + out + ".part'; /bin/mv '" + out + ".part' '" + out + "'\"";
  ASSERT_EQ(StartProcess(line, dir.Path()), platform::kErrorSuccess);
  ASSERT_TRUE(WaitForFile(out));
  EXPECT_EQ(ReadFile(out), dir.Path() + "\n");
}

TEST_F(StartProcessTest, WindowsExecutableRunsThroughWineFromPath) {
  // A stand-in for wine, first on PATH, that records what it was asked to run.
  ASSERT_EQ(mkdir((dir / "bin").c_str(), 0755), 0);
  WriteProbe(dir / "bin/wine", out);
  // The probe, acting as wine, must receive the .exe path in slashes and in the file's real
  // letters, followed by the remaining arguments.
  ASSERT_TRUE(WriteFile(dir / "game.exe", std::string("MZ\x90\0\3\0\0\0", 8)));
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", ((dir / "bin") + ":" + path).c_str(), 1);

  const uint32_t result = StartProcess(ToBackslashes(dir / "GAME.EXE") + " -x", dir.Path());
  // PATH is restored before the asserts, since a failing ASSERT returns at once and would leave it
  // changed.
  setenv("PATH", path.c_str(), 1);
  ASSERT_EQ(result, platform::kErrorSuccess);
  ASSERT_TRUE(WaitForFile(out));
  EXPECT_EQ(ReadFile(out), Lines({dir.Path(), "", dir / "game.exe", "-x"}));
}

TEST_F(StartProcessTest, HandlesOfThisProcessAreNotInherited) {
  const int fd = open((dir / "held").c_str(), O_CREAT | O_RDWR, 0600);  // no O_CLOEXEC
  ASSERT_GE(fd, 0);
  // A copy numbered 50 or higher gives a known descriptor; since the open lacks O_CLOEXEC, only
  // StartProcess can keep it from the child.
  const int high = fcntl(fd, F_DUPFD, 50);
  ASSERT_GE(high, 50);
  const std::string check = "if [ -e /proc/self/fd/" + std::to_string(high) +
                            " ]; then echo open; else echo closed; fi > '" + out +
                            ".part'; /bin/mv '" + out + ".part' '" + out + "'";
  EXPECT_EQ(StartProcess("/bin/sh -c \"" + check + "\"", dir.Path()), platform::kErrorSuccess);
  close(high);
  close(fd);
  ASSERT_TRUE(WaitForFile(out));
  EXPECT_EQ(ReadFile(out), "closed\n");
}

TEST_F(StartProcessTest, ProgramThatCannotRunReportsAnError) {
  ASSERT_TRUE(WriteFile(dir / "notexec", "#!/bin/sh\n"));  // no execute permission
  // A file without execute permission gives kErrorAccessDenied, and a missing working folder gives
  // kErrorFileNotFound, both as the return value.
  EXPECT_EQ(StartProcess(dir / "notexec", dir.Path()), platform::kErrorAccessDenied);
  WriteProbe(dir / "probe", out);
  EXPECT_EQ(StartProcess(dir / "probe", dir / "no-such-folder"), platform::kErrorFileNotFound);
}

}  // namespace
