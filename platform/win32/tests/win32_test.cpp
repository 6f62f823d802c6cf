// What only the Windows layer has: UTF-16 in the registry, network and
// extended-length paths, a program that replaces itself handing on its exit
// status, the files other programs hold, the system's own folders, the handles
// a child gets, and the console's control handler. (The console's Ctrl+C is
// checked end to end, on Wine's console: tests/e2e_windows_test.cpp.)
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Console.h"
#include "platform/Errors.h"
#include "platform/Executable.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/RegistryKey.h"
#include "platform/System.h"
#include "platform/win32/Win32Console.h"
#include "platform/win32/Win32Process.h"
#include "platform/win32/Win32Text.h"
#include "tests/support/TempDir.h"

namespace {

using namespace platform;

std::string ProbeProgram() { return FolderOf(Fs().ProgramPath()) + "/ostrend_platform_probe.exe"; }

// Waits (at most 20 s) for the probe's report in folder; "" without one.
std::string ProbeReport(const std::string& folder) {
  for (int i = 0; i < 4000 && !FileExists(folder + "/probe.out"); ++i) ::Sleep(5);
  return testsupport::ReadFile(folder + "/probe.out");
}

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

// Other programs get paths with "\" alone, and never in the extended form.
TEST(Win32Paths, PathsForOtherProgramsHaveBackslashesOnly) {
  EXPECT_EQ(NativePath("C:/Spiele/Ostrend \xc3\x84/\\data\\q5.exe"), "C:\\Spiele\\Ostrend \xc3\x84\\data\\q5.exe");
  EXPECT_EQ(NativePath("\\\\?\\C:\\games\\x.exe"), "C:\\games\\x.exe");
  EXPECT_EQ(NativePath("\\\\?\\UNC\\server\\share\\x.exe"), "\\\\server\\share\\x.exe");
  EXPECT_EQ(ProgramCommandLine("C:/My Games//loader.exe", "-x"), "\"C:\\My Games\\loader.exe\" -x");
}

// The system refuses plain paths of MAX_PATH characters and more (a folder
// from 248): the layer hands it the extended form of such paths, and only of
// them. (Wine does not enforce the limit, so only this decision shows there.)
TEST(Win32Paths, LongPathsTakeTheExtendedForm) {
  const std::string folder = "C:\\" + std::string(240, 'f');
  EXPECT_EQ(win32::WidePath("C:/games/x.dat"), L"C:\\games\\x.dat");
  EXPECT_EQ(win32::WidePath(std::string(247 - 3, 'a').insert(0, "C:\\")), win32::Wide("C:\\" + std::string(244, 'a')));
  EXPECT_EQ(win32::WidePath(folder + "/data//q5.exe"), win32::Wide("\\\\?\\" + folder + "\\data\\q5.exe"));
  EXPECT_EQ(win32::WidePath(folder + "\\data\\..\\q5.exe"), win32::Wide("\\\\?\\" + folder + "\\q5.exe"));
  EXPECT_EQ(win32::WidePath("\\\\server\\share\\" + std::string(250, 's')),
            win32::Wide("\\\\?\\UNC\\server\\share\\" + std::string(250, 's')));
  EXPECT_EQ(win32::WidePath("\\\\?\\C:\\x"), L"\\\\?\\C:\\x");
  // A relative path counts as long as the full path it stands for.
  wchar_t current[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, current);
  const std::wstring relative = win32::WidePath(std::string(260, 'r'));
  EXPECT_EQ(relative.rfind(L"\\\\?\\", 0), 0u);
  EXPECT_EQ(relative.substr(relative.size() - 260), std::wstring(260, L'r'));
}

// Files in a folder whose path is over 300 characters long: every call of the
// layer works there with the extended form. (Windows refuses them in the plain
// form; Wine takes both, so there this checks only that the extended form is
// well made for each call.)
TEST(Win32Paths, FilesInAFolderOverThreeHundredCharactersLong) {
  testsupport::TempDir dir;
  std::string deep = dir.Path();
  while (deep.size() < 300) deep += "/" + std::string(60, 'd');
  ASSERT_TRUE(CreateFolders(deep));
  {
    std::unique_ptr<File> file = Fs().Open(deep + "/a.dat", OpenMode::CreateAlways);
    ASSERT_TRUE(file) << LastError();
    ASSERT_TRUE(file->Write("long", 4));
  }
  FileInfo info;
  ASSERT_TRUE(Fs().Stat(deep + "/A.DAT", &info));
  EXPECT_EQ(info.length, 4u);
  EXPECT_TRUE(Fs().Copy(deep + "/a.dat", deep + "/b.dat", true));
  EXPECT_TRUE(Fs().Move(deep + "/b.dat", deep + "/c.dat", true));
  EXPECT_TRUE(Fs().SetReadOnly(deep + "/c.dat", true));
  EXPECT_TRUE(DeleteFileForced(deep + "/c.dat"));
  std::vector<std::string> names;
  EXPECT_TRUE(Fs().List(deep, "*.dat", &names));
  EXPECT_EQ(names, std::vector<std::string>{"a.dat"});
  EXPECT_TRUE(Fs().Delete(deep + "/a.dat"));
  EXPECT_TRUE(Fs().RemoveFolder(deep));
}

// The probe started as "probe replace 7" replaces itself by "probe exit 7":
// whoever waits for the first sees the second's report and its exit status.
TEST(Win32Process, ReplacedProgramHandsOnItsExitStatus) {
  testsupport::TempDir dir;
  const std::string probe = dir / "probe.exe";
  ASSERT_TRUE(Fs().Copy(ProbeProgram(), probe, false));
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

// A started program gets the standard handles it is given and no other
// handle of this process, inheritable or not; and the standard handles do
// not stay inheritable for whatever this process starts later.
TEST(Win32Process, AChildGetsTheStandardHandlesListedAndNoOther) {
  testsupport::TempDir dir;
  ASSERT_TRUE(Fs().Copy(ProbeProgram(), dir / "probe.exe", false));
  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  win32::CHandle marker(::CreateFileW(win32::WidePath(dir / "marker.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                      &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(marker.Valid());
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  win32::CHandle reading(readEnd), writing(writeEnd);
  const HANDLE before = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetStdHandle(STD_OUTPUT_HANDLE, writeEnd);
  PROCESS_INFORMATION started{};
  const std::string line = QuoteArgument(dir / "probe.exe", true) + " handle " +
                           std::to_string(reinterpret_cast<uintptr_t>(marker.Get()));
  const uint32_t error = win32::CreateChild("", line, dir.Path(), true, &started);
  ::SetStdHandle(STD_OUTPUT_HANDLE, before);
  ASSERT_EQ(error, kErrorSuccess);
  ::CloseHandle(started.hThread);
  win32::CHandle child(started.hProcess);
  ASSERT_EQ(::WaitForSingleObject(child.Get(), 60000), WAIT_OBJECT_0);
  const std::string report = ProbeReport(dir.Path());
  EXPECT_NE(report.find("\nclosed\n"), std::string::npos) << report;
  DWORD flags = 0;
  ASSERT_TRUE(::GetHandleInformation(writeEnd, &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
  writing.Reset();
  char got[32] = {};
  DWORD read = 0;
  ::ReadFile(reading.Get(), got, sizeof(got), &read, nullptr);
  EXPECT_EQ(std::string(got, read), "standard output");
}

// The file of a program that runs is neither replaced nor moved aside by a
// move: the layer says that another program holds it. Only the patcher's own
// file is put in place by moving the running one aside ("<name>.tmp"), which
// can go once that program has ended.
TEST(Win32FileSystem, ARunningProgramsFileIsHeldAndOnlyTheOwnProgramIsMovedAside) {
  testsupport::TempDir dir;
  ASSERT_TRUE(Fs().Copy(ProbeProgram(), dir / "p.exe", false));
  const std::string mutex = "Local\\ostrend-win32-running-" + std::to_string(CurrentProcessId());
  ASSERT_EQ(StartProcess("\"" + dir / "p.exe" + "\" hold " + mutex, dir.Path()), kErrorSuccess);
  ASSERT_NE(ProbeReport(dir.Path()), "");

  ASSERT_TRUE(testsupport::WriteFile(dir / "new.exe", "new"));
  EXPECT_FALSE(Fs().Move(dir / "new.exe", dir / "p.exe", true));
  EXPECT_TRUE(LastError() == kErrorAccessDenied || LastError() == kErrorSharingViolation) << LastError();
  EXPECT_FALSE(FileExists(dir / "p.exe.tmp"));
  EXPECT_TRUE(HeldByAnotherProgram(dir / "p.exe"));
  EXPECT_FALSE(HeldByAnotherProgram(dir / "new.exe"));
  EXPECT_FALSE(HeldByAnotherProgram(dir / "missing.exe"));

  EXPECT_TRUE(ReplaceProgramFile(dir / "new.exe", dir / "p.exe")) << LastError();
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

// A file open in another program that shares only reading (a game's
// archive) is held: not replaced, said to be held, and free once closed.
TEST(Win32FileSystem, AFileOpenElsewhereWithoutSharingIsHeldUntilClosed) {
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::WriteFile(dir / "data.vek", "old"));
  ASSERT_TRUE(testsupport::WriteFile(dir / "data.vek.part", "new"));
  ASSERT_TRUE(testsupport::WriteFile(dir / "read-only.vek", "x"));
  ASSERT_TRUE(Fs().SetReadOnly(dir / "read-only.vek", true));
  {
    win32::CHandle game(::CreateFileW(win32::WidePath(dir / "data.vek").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(game.Valid());
    EXPECT_TRUE(HeldByAnotherProgram(dir / "data.vek"));
    EXPECT_FALSE(Fs().Move(dir / "data.vek.part", dir / "data.vek", true));
    EXPECT_EQ(testsupport::ReadFile(dir / "data.vek"), "old");
    EXPECT_FALSE(FileExists(dir / "data.vek.tmp"));
  }
  EXPECT_FALSE(HeldByAnotherProgram(dir / "data.vek"));
  EXPECT_FALSE(HeldByAnotherProgram(dir / "read-only.vek"));
  EXPECT_TRUE(Fs().Move(dir / "data.vek.part", dir / "data.vek", true));
  EXPECT_EQ(testsupport::ReadFile(dir / "data.vek"), "new");
}

std::string KnownFolder(REFKNOWNFOLDERID which) {
  wchar_t* path = nullptr;
  std::string found;
  if (SUCCEEDED(::SHGetKnownFolderPath(which, 0, nullptr, &path))) found = win32::Narrow(path);
  ::CoTaskMemFree(path);
  return found;
}

// The folders no game is installed in, whatever their letter case and
// separators, and folders inside them that are fine.
TEST(Win32System, SystemFoldersAreTheWindowsTreeProgramRootsProfileAndDriveRoots) {
  const std::string windows = KnownFolder(FOLDERID_Windows);
  const std::string programs = KnownFolder(FOLDERID_ProgramFiles);
  const std::string profile = KnownFolder(FOLDERID_Profile);
  ASSERT_FALSE(windows.empty());
  ASSERT_FALSE(programs.empty());
  ASSERT_FALSE(profile.empty());
  testsupport::TempDir temporary;
  const std::string game = programs + "\\Ostrend Test " + std::to_string(CurrentProcessId());
  ASSERT_TRUE(CreateFolders(game));
  ASSERT_TRUE(CreateFolders(profile + "\\Ostrend Test Games"));
  struct Case {
    std::string folder;
    bool refused;
  } cases[] = {
      {windows, true},
      {AsciiUpper(windows) + "\\system32", true},
      {windows + "/System32/drivers/", true},
      {programs, true},
      {KnownFolder(FOLDERID_ProgramFilesX86), true},
      {profile, true},
      {windows.substr(0, 3), true},
      {"Z:\\", true},
      {"c:/", true},
      {game, false},
      {profile + "\\Ostrend Test Games", false},
      {temporary.Path(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSystemFolder(c.folder), c.refused) << c.folder;
  Fs().RemoveFolder(game);
  Fs().RemoveFolder(profile + "\\Ostrend Test Games");
}

// Closing the console, logging off and shutting down end the process as
// soon as the control handler returns: it reports the end and then waits
// until the program has cleaned up (its ConsoleEvents has gone). Ctrl+C and
// Ctrl+Break end nothing by themselves: no waiting.
TEST(Win32Console, TheControlHandlerWaitsForTheCleanUpOnlyWhereTheProcessEnds) {
  struct Case {
    DWORD type;
    unsigned reported;
    bool waits;
  } cases[] = {
      {CTRL_CLOSE_EVENT, ConsoleEvents::kTerminate, true},
      {CTRL_LOGOFF_EVENT, ConsoleEvents::kTerminate, true},
      {CTRL_SHUTDOWN_EVENT, ConsoleEvents::kTerminate, true},
      {CTRL_C_EVENT, ConsoleEvents::kInterrupt, false},
      {CTRL_BREAK_EVENT, ConsoleEvents::kTerminate, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(win32::ControlCleanupWaitMs(c.type), c.waits ? win32::kControlCleanupWaitMs : 0u);
    auto events = std::make_unique<ConsoleEvents>();
    std::atomic<bool> returned{false};
    std::thread handler([&] {
      win32::OnConsoleControl(c.type);
      returned = true;
    });
    EXPECT_EQ(events->Wait(10000, false, nullptr) & c.reported, c.reported);
    if (c.waits) {
      // Long enough for a handler that does not wait to have returned.
      ::Sleep(300);
      EXPECT_FALSE(returned.load());
      events.reset();
      handler.join();
    } else {
      handler.join();
      events.reset();
    }
    EXPECT_TRUE(returned.load());
  }
}

}  // namespace
