// Start-up checks, the launch command line, the support files and the log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/Launch.h"
#include "app/Log.h"
#include "app/PatchStatus.h"
#include "app/StartUp.h"
#include "ostrend/BuildConfig.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(CommandLine, ArgumentsComeBackUnchangedWhenSplit) {
  const std::vector<std::vector<const char*>> cases = {
      {"-x"},
      {"-x", "--server=eu"},
      {"a b", "c"},
      {"say \"hi\""},
      {"c:\\folder with blank\\", "x"},
      {"tail\\\\", ""},
  };
  for (const auto& arguments : cases) {
    std::vector<const char*> argv = {"ostrend-patcher"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::string line = CommandLineFromArguments(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(platform::SplitCommandLine(line), std::vector<std::string>(arguments.begin(), arguments.end()))
        << line;
  }
  const char* plain[] = {"ostrend-patcher", "-x", "-y"};
  EXPECT_EQ(CommandLineFromArguments(3, plain), "-x -y");
  EXPECT_EQ(CommandLineFromArguments(1, plain), "");
  const char* notText[] = {"ostrend-patcher", "\xff\xfe"};
  EXPECT_EQ(CommandLineFromArguments(2, notText), "");
}

TEST(PartnerPortal, RefusesOnlyAStartWithoutArguments) {
  TempDir pelanAndYul, yul, neither;
  ASSERT_TRUE(WriteFile(pelanAndYul / "OTPELAN.exe", ""));
  ASSERT_TRUE(WriteFile(pelanAndYul / "OTYUL.exe", ""));
  ASSERT_TRUE(WriteFile(yul / "otyul.EXE", ""));  // found whatever its letter case
  EXPECT_EQ(PartnerPortalMessage(pelanAndYul.Path(), 1), "Please launch Ostrend using Pelan client.");
  EXPECT_EQ(PartnerPortalMessage(yul.Path(), 1), "Please launch Ostrend using Yul client.");
  EXPECT_EQ(PartnerPortalMessage(pelanAndYul.Path(), 2), "");
  EXPECT_EQ(PartnerPortalMessage(neither.Path(), 1), "");
}

TEST(SingleInstance, ASecondHolderIsRefusedUntilTheFirstReleases) {
  TempDir runtime;
  setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  PatchStatus first, second;
  EXPECT_TRUE(TakeSingleInstanceMutex(first));
  EXPECT_FALSE(TakeSingleInstanceMutex(second));
  first.singleInstanceMutex.Release();
  EXPECT_TRUE(TakeSingleInstanceMutex(second));
}

TEST(Launch, CommandLineQuotesTheClientAndEndsWithTheArguments) {
  EXPECT_EQ(ClientCommandLine("/games/ostrend\\", "data\\q5.exe", "-x tok"),
            "/games/ostrend\\\\data\\xigncode\\xldr_Ostrend_NA_loader_x64.exe \"/games/ostrend/data/q5.exe\" -x tok");
  EXPECT_TRUE(ClientCommandLine("/g\\", "data\\q5.exe", "").ends_with("/g/data/q5.exe\" "));
}

TEST(Launch, SupportFilesWithTheExactExtensionBecomeLibraries) {
  TempDir install;
  ASSERT_TRUE(WriteFile(install / "data/supportfiles/a.dl-", "new a"));
  ASSERT_TRUE(WriteFile(install / "data/supportfiles/b.dl-", "new b"));
  ASSERT_TRUE(WriteFile(install / "data/supportfiles/c.DL-", "c"));
  ASSERT_TRUE(WriteFile(install / "data/supportfiles/d.dll", "d"));
  ASSERT_TRUE(WriteFile(install / "data/a.dll", "old a"));
  EXPECT_TRUE(InstallSupportFiles(install.Path()));
  EXPECT_EQ(ReadFile(install / "data/a.dll"), "new a");
  EXPECT_EQ(ReadFile(install / "data/b.dll"), "new b");
  EXPECT_FALSE(platform::FileExists(install / "data/c.dll"));
  EXPECT_FALSE(platform::FileExists(install / "data/d.dll"));

  TempDir bare;  // no support folder: nothing to do
  EXPECT_TRUE(InstallSupportFiles(bare.Path()));
}

TEST(Log, StaysBoundedAndNeverHoldsTheToken) {
  TempDir state;
  CLog log(state / "ostrend/patcher.log", 1024);
  log.Write(std::string("launch: ") + buildconfig::kLaunchToken);
  EXPECT_FALSE(platform::FileExists(log.Path()));
  for (int i = 0; i < 100; ++i) log.Write("patch path: read after " + std::to_string(i) + " attempt(s)");
  const std::string current = ReadFile(log.Path());
  const std::string older = ReadFile(log.Path() + ".1");
  EXPECT_LE(current.size(), 1024u);
  EXPECT_LE(older.size(), 1024u);
  EXPECT_NE(current.find("after 99 attempt(s)\n"), std::string::npos);
  EXPECT_FALSE(older.empty());
}

TEST(Log, FailureRecordsCarryTheErrorAndItsHresult) {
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
  setenv("XDG_STATE_HOME", "/state", 1);
  EXPECT_EQ(DefaultLogPath(), "/state/ostrend/patcher.log");
  setenv("XDG_STATE_HOME", "", 1);
  setenv("HOME", "/home/player", 1);
  EXPECT_EQ(DefaultLogPath(), "/home/player/.local/state/ostrend/patcher.log");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_STATE_HOME", state.c_str(), 1);
}

}  // namespace
