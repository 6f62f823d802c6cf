// Start-up checks, the launch command line, the support files and the log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/Launch.h"
#include "app/Log.h"
#include "app/PatchStatus.h"
#include "app/Procedure.h"
#include "app/Patcher.h"
#include "app/StartUp.h"
#include "ostrend/BuildConfig.h"
#include "platform/Arguments.h"
#include "platform/FileSystem.h"
#include "platform/NamedMutex.h"
#include "platform/Process.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// A folder holding either client program refuses a start with no arguments; with both present, the
// message names the one checked first, and a command line of only blanks counts as none.
TEST(PartnerPortal, RefusesOnlyAStartWithoutArguments) {
  TempDir pelanAndYul, yul, neither;
  ASSERT_TRUE(WriteFile(pelanAndYul / "OTPELAN.exe", ""));
  ASSERT_TRUE(WriteFile(pelanAndYul / "OTYUL.exe", ""));
  ASSERT_TRUE(WriteFile(yul / "otyul.EXE", ""));  // found whatever its letter case
  EXPECT_EQ(PartnerPortalMessage(pelanAndYul.Path(), ""), "Please launch Ostrend using Pelan client.");
  EXPECT_EQ(PartnerPortalMessage(yul.Path(), "  "), "Please launch Ostrend using Yul client.");
  // Any argument, even an empty one, lets the patcher start.
  EXPECT_EQ(PartnerPortalMessage(pelanAndYul.Path(), "-x"), "");
  // A quoted empty argument is still an argument, so the start is allowed.
  EXPECT_EQ(PartnerPortalMessage(pelanAndYul.Path(), "\"\""), "");
  EXPECT_EQ(PartnerPortalMessage(neither.Path(), ""), "");
}

TEST(SingleInstance, ASecondHolderIsRefusedUntilTheFirstReleases) {
  TempDir runtime;
  // The lock lives under the runtime folder, so a private one keeps this test apart from any
  // patcher running on the same machine.
  setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  PatchStatus first, second;
  EXPECT_TRUE(TakeSingleInstanceMutex(first));
  EXPECT_FALSE(TakeSingleInstanceMutex(second));
  first.singleInstanceMutex.Release();
  EXPECT_TRUE(TakeSingleInstanceMutex(second));
}

TEST(Launch, TheLoaderGetsTheQuotedClientThenTheArguments) {
  // LoaderPath appends its tail with backslashes and keeps the folder's trailing one, so the
  // result doubles it; LoaderArguments turns backslashes into slashes, quotes the client's path
  // and adds a blank even when no arguments follow.
  EXPECT_EQ(LoaderPath("/games/ostrend\\"), "/games/ostrend\\\\data\\xigncode\\xldr_Ostrend_NA_loader_x64.exe");
  EXPECT_EQ(LoaderArguments("/games/ostrend\\", "data\\q5.exe", "-x tok"), "\"/games/ostrend/data/q5.exe\" -x tok");
  EXPECT_EQ(LoaderArguments("/g\\", "data\\q5.exe", ""), "\"/g/data/q5.exe\" ");
  EXPECT_EQ(platform::ProgramCommandLine(LoaderPath("/my games\\"), "a"),
            "\"/my games/data/xigncode/xldr_Ostrend_NA_loader_x64.exe\" a");
}

// The loader really started in installation folders with awkward names: it
// receives the client's path, each argument and the token, each whole and in
// order, and runs in the client's folder. A program planted beside the folder
// under the part of its name before a blank is never started instead.
TEST(Launch, TheLoaderReceivesEachArgumentWholeWhateverTheFolderName) {
  const char* folders[] = {"plain",        "two words",       "quote\"inside", "ends with quote\"",
                           "\"quoted\"",   "tab\there",        "two  blanks",     "it's $HOME `x`",
                           "trailing blank ", "It's R&D 100% (x86)"};
  const std::vector<std::string> arguments = {"-x", "two words", "say \"hi\"", "tail\\"};
  // The arguments are joined into one command line and split again by ClientArguments, so quotes,
  // blanks and a trailing backslash must survive that round trip.
  const std::string commandLine = platform::JoinCommandLine(arguments);
  for (const char* name : folders) {
    TempDir root;
    const std::string install = root / name;
    const std::string loader = install + "/data/xigncode/xldr_Ostrend_NA_loader_x64.exe";
    const std::string record = install + "/data/xigncode/record";
    // The script written as the loader records its working folder and then each argument on a line
    // of its own, writing a .part file and renaming it so the poll below never reads a
    // half-written record.
    ASSERT_TRUE(WriteFile(loader,
                          "#!/bin/sh\n"
                          "record=\"$(dirname \"$0\")/record\"\n"
                          "pwd > \"$record.part\"\n"
                          "for argument in \"$@\"; do printf '%s\\n' \"$argument\" >> \"$record.part\"; done\n"
                          "mv \"$record.part\" \"$record\"\n"));
    ASSERT_EQ(chmod(loader.c_str(), 0755), 0);
    // For "two words" the planted program is root/two; for a name without a blank or tab it is the
    // install folder itself, which is then skipped.
    const std::string planted = root / std::string(name).substr(0, std::string(name).find_first_of(" \t"));
    if (planted != install) {
      ASSERT_TRUE(WriteFile(planted, "#!/bin/sh\ntouch \"$(dirname \"$0\")/planted-ran\"\n"));
      ASSERT_EQ(chmod(planted.c_str(), 0755), 0);
    }
    CPatcher patcher(install, "ostrend-patcher");
    ASSERT_TRUE(patcher.LaunchClient("data\\q5.exe", ClientArguments(commandLine))) << name;
    // Polls up to 500 times, 10 ms apart (about five seconds), since the loader runs as a separate
    // process.
    for (int look = 0; look < 500 && !platform::FileExists(record); ++look) usleep(10000);
    // The first line shows that the loader ran in the client's folder, install/data.
    std::vector<std::string> expected = {install + "/data", install + "/data/q5.exe"};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    expected.push_back(buildconfig::kLaunchToken);
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(record));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_EQ(lines, expected) << name;
    EXPECT_FALSE(platform::FileExists(root / "planted-ran")) << name;
  }
}

TEST(Launch, SupportFilesWithTheExactExtensionBecomeLibraries) {
  TempDir install;
  ASSERT_TRUE(WriteFile(install / "data/supportfiles/a.dl-", "new a"));
  ASSERT_TRUE(WriteFile(install / "data/supportfiles/b.dl-", "new b"));
  // Only the exact lowercase .dl- extension counts: c.DL- and d.dll stay where they are and are
  // not copied into data.
  ASSERT_TRUE(WriteFile(install / "data/supportfiles/c.DL-", "c"));
  ASSERT_TRUE(WriteFile(install / "data/supportfiles/d.dll", "d"));
  ASSERT_TRUE(WriteFile(install / "data/a.dll", "old a"));
  // A link among them is not the installation's own: whatever it names is
  // never installed for the game to load.
  ASSERT_TRUE(WriteFile(install / "elsewhere/any.so", "any file at all"));
  ASSERT_EQ(symlink((install / "elsewhere/any.so").c_str(), (install / "data/supportfiles/e.dl-").c_str()), 0);
  const char* const before = std::getenv("XDG_STATE_HOME");
  const std::string state = before ? before : "";
  // Static so that the folder outlives this test, as the log may keep the path it found on its
  // first use.
  static TempDir logFolder;  // the log's, should this be its first use
  setenv("XDG_STATE_HOME", logFolder.Path().c_str(), 1);
  EXPECT_TRUE(InstallSupportFiles(install.Path()));
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  EXPECT_EQ(ReadFile(install / "data/a.dll"), "new a");
  EXPECT_EQ(ReadFile(install / "data/b.dll"), "new b");
  EXPECT_FALSE(platform::FileExists(install / "data/c.dll"));
  EXPECT_FALSE(platform::FileExists(install / "data/d.dll"));
  EXPECT_FALSE(platform::FileExists(install / "data/e.dll"));
  EXPECT_EQ(ReadFile(install / "elsewhere/any.so"), "any file at all");
  EXPECT_NE(ReadFile(Log().Path()).find("support file skipped, a link: data\\supportfiles\\e.dl-"), std::string::npos);

  TempDir bare;  // no support folder: nothing to do
  EXPECT_TRUE(InstallSupportFiles(bare.Path()));
}

TEST(Log, StaysBoundedAndNeverHoldsTheToken) {
  TempDir state;
  // A log capped at 1024 bytes, which moves its content to a .1 file once the cap is reached.
  CLog log(state / "ostrend/patcher.log", 1024);
  log.Write(std::string("launch: ") + buildconfig::kLaunchToken);
  // The line carrying the token is dropped whole, so the log file is not even created.
  EXPECT_FALSE(platform::FileExists(log.Path()));
  for (int i = 0; i < 100; ++i) log.Write("patch path: read after " + std::to_string(i) + " attempt(s)");
  const std::string current = ReadFile(log.Path());
  const std::string older = ReadFile(log.Path() + ".1");
  EXPECT_LE(current.size(), 1024u);
  EXPECT_LE(older.size(), 1024u);
  // A hundred lines of about 35 bytes each pass the cap several times over, yet the newest line
  // stays in the current file and the rotated file is not empty.
  EXPECT_NE(current.find("after 99 attempt(s)\n"), std::string::npos);
  EXPECT_FALSE(older.empty());
}

TEST(Log, FailureRecordsCarryTheErrorAndItsHresult) {
  // The HRESULT is the Win32 code in its 0x8007 form: 2 gives 0x80070002, printed as the signed
  // 32-bit -2147024894; 0 stays 0, and 0xFFFFFFFF, already negative as an HRESULT, is kept as -1.
  EXPECT_EQ(FailureRecord("RunClient", 2),
            "RunClient\n    (WIN32 System Error Code : 2)\n    (HRESULT Code : -2147024894)\n");
  EXPECT_EQ(FailureRecord("Open Internet Session Fail", 0),
            "Open Internet Session Fail\n    (WIN32 System Error Code : 0)\n    (HRESULT Code : 0)\n");
  EXPECT_EQ(FailureRecord("x", 0xFFFFFFFFu),
            "x\n    (WIN32 System Error Code : 4294967295)\n    (HRESULT Code : -1)\n");
}

TEST(Log, DefaultPathFollowsTheStateFolder) {
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const std::string state = std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
  // A state folder that is set is used as it is, with ostrend/patcher.log appended.
  setenv("XDG_STATE_HOME", "/state", 1);
  EXPECT_EQ(DefaultLogPath(), "/state/ostrend/patcher.log");
  // An empty state folder counts as unset and falls back to .local/state under HOME.
  setenv("XDG_STATE_HOME", "", 1);
  setenv("HOME", "/home/player", 1);
  EXPECT_EQ(DefaultLogPath(), "/home/player/.local/state/ostrend/patcher.log");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_STATE_HOME", state.c_str(), 1);
}

}  // namespace
