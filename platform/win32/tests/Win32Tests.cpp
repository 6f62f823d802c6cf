// What only the Windows layer has: UTF-16 in the registry, network paths, a
// program that replaces itself handing on its exit status, the file of a
// running program replaced. (The console's Ctrl+C is checked end to end, on
// Wine's console: tests/e2e_windows_test.cpp.)
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/RegistryKey.h"
#include "tests/support/TempDir.h"

namespace {

using namespace platform;

TEST(Win32Registry, TextIsStoredAsUtf16WithItsNul) {
  const std::string path = "Software\\OstrendWin32Test\\Run" + std::to_string(CurrentProcessId());
  {
    RegistryKey key;
    ASSERT_TRUE(key.Create(kHkeyCurrentUser, path, kKeyAllAccess));
    ASSERT_TRUE(key.WriteString("Name", "caf\xC3\xA9", true));
  }
  const std::wstring widePath(path.begin(), path.end());
  wchar_t data[16] = {};
  DWORD size = sizeof(data), type = 0;
  ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, widePath.c_str(), L"Name", RRF_RT_ANY | RRF_NOEXPAND, &type, data,
                           &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, 5 * sizeof(wchar_t));
  EXPECT_EQ(std::wstring(data, 5), std::wstring(L"caf\u00e9\0", 5));
  ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\OstrendWin32Test");
}

TEST(Win32Paths, SeparatorsBecomeBackslashesAndANetworkPathKeepsItsPrefix) {
  EXPECT_EQ(ResolvePath("C:/games//Ostrend\\data"), "C:\\games\\Ostrend\\data");
  EXPECT_EQ(ResolvePath("\\\\server\\share//data"), "\\\\server\\share\\data");
  EXPECT_EQ(ResolvePath("data\\\\q5.exe"), "data\\q5.exe");
}

// The probe started as "probe replace 7" replaces itself by "probe exit 7":
// whoever waits for the first sees the second's report and its exit status.
TEST(Win32Process, ReplacedProgramHandsOnItsExitStatus) {
  testsupport::TempDir dir;
  const std::string probe = dir / "probe.exe";
  ASSERT_TRUE(Fs().Copy(FolderOf(Fs().ProgramPath()) + "/ostrend_platform_probe.exe", probe, false));
  std::wstring line = L"\"" + std::wstring(probe.begin(), probe.end()) + L"\" replace 7";
  const std::wstring folder(dir.Path().begin(), dir.Path().end());
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                               &started));
  ::CloseHandle(started.hThread);
  ASSERT_EQ(::WaitForSingleObject(started.hProcess, 60000), WAIT_OBJECT_0);
  DWORD status = 0;
  ::GetExitCodeProcess(started.hProcess, &status);
  ::CloseHandle(started.hProcess);
  EXPECT_EQ(status, 7u);
  EXPECT_TRUE(FileExists(dir / "probe.out"));
}

// The file of a program that runs is moved aside ("<name>.tmp") so that a new
// one takes its name; once the program has ended the parked file can go.
TEST(Win32FileSystem, ARunningProgramsFileIsReplacedByMovingItAside) {
  testsupport::TempDir dir;
  ASSERT_TRUE(Fs().Copy(FolderOf(Fs().ProgramPath()) + "/ostrend_platform_probe.exe", dir / "p.exe", false));
  const std::string mutex = "Local\\ostrend-win32-running-" + std::to_string(CurrentProcessId());
  ASSERT_EQ(StartProcess("\"" + dir / "p.exe" + "\" hold " + mutex, dir.Path()), kErrorSuccess);
  for (int i = 0; i < 2000 && !FileExists(dir / "probe.out"); ++i) ::Sleep(5);
  ASSERT_TRUE(FileExists(dir / "probe.out"));

  ASSERT_TRUE(testsupport::WriteFile(dir / "new.exe", "new"));
  EXPECT_TRUE(Fs().Move(dir / "new.exe", dir / "p.exe", true)) << LastError();
  EXPECT_EQ(testsupport::ReadFile(dir / "p.exe"), "new");
  EXPECT_TRUE(FileExists(dir / "p.exe.tmp"));

  ASSERT_TRUE(testsupport::WriteFile(dir / "probe.release", ""));
  bool deleted = false;
  for (int i = 0; i < 2000 && !deleted; ++i) {
    ::Sleep(5);
    deleted = Fs().Delete(dir / "p.exe.tmp");
  }
  EXPECT_TRUE(deleted);
}

}  // namespace
