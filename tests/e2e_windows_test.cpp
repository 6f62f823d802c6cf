// The Windows ostrend-patcher.exe, run under Wine, against a release made by
// ostrend-publish and served by nginx on Linux: it patches installations in
// folders with awkward names (whole files and an archive merged entry by
// entry) and starts the loader stand-in (ostrend_loader_standin.exe of the
// same Windows build), which records exactly what it was given, in UTF-16.
// Beside the installations lie planted programs named by the part of a
// folder's name before a blank: they must never run.
//
// Runs when OSTREND_WINDOWS_BUILD names a Windows build (scripts/build-windows)
// made with this build's download host, port and key, and wine is on PATH;
// skips otherwise. It fails when run by root: Wine run by root lets every file
// be written, read-only or not, which Windows does not (scripts/test-windows
// runs it as an unprivileged user). WINEPREFIX, when set, is the Wine folder
// to use (else one of the test's own).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <gtest/gtest.h>
#include <initializer_list>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/Procedure.h"
#include "app/StartUp.h"
#include "archive/ArchiveFormat.h"
#include "archive/MassFile.h"
#include "ostrend/BuildConfig.h"
#include "platform/System.h"
#include "tests/support/NginxServer.h"
#include "tests/support/PatcherProcess.h"
#include "tests/support/PublishStep.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPort.h"
#include "tests/support/TestSettings.h"
#include "tools/Publish.h"
#include "ui/tests/XvfbServer.h"

namespace {

using testsupport::CPatcherProcess;
using testsupport::Contains;
using testsupport::Lines;
using testsupport::Publish;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::string kToken = buildconfig::kLaunchToken;
const std::string kLoader = "data/xigncode/xldr_Ostrend_NA_loader_x64.exe";
// A guard against a hung child, not a measure of anything.
constexpr int kGiveUpMs = 300000;
// The arguments every run is given: blanks, German and Japanese letters.
const std::vector<std::string> kArguments = {"-x", "\xc3\x84 \xc3\xbc", "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0"};
const std::vector<std::u16string> kArgumentsUtf16 = {u"-x", u"\u00c4 \u00fc", u"\u30b2\u30fc\u30e0"};

std::string Which(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    // A folder this user may not enter is passed over.
    const std::filesystem::path candidate = std::filesystem::path(folder) / program;
    std::error_code unreadable;
    if (!folder.empty() && std::filesystem::exists(candidate, unreadable)) return candidate.string();
  }
  return {};
}

// UTF-16 of UTF-8 text.
std::u16string Utf16(const std::string& utf8) {
  std::u16string out;
  for (wchar_t c : platform::NarrowToWide(utf8)) {
    const auto code = static_cast<uint32_t>(c);
    if (code < 0x10000) {
      out += static_cast<char16_t>(code);
    } else {
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    }
  }
  return out;
}

// The lines of a record the loader stand-in wrote: UTF-16 little-endian,
// each ended by U+000A. Paths lose an extended-length prefix.
std::vector<std::u16string> Utf16Lines(const std::string& bytes) {
  std::vector<std::u16string> lines(1);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto unit = static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
    if (unit == u'\n') {
      lines.emplace_back();
    } else {
      lines.back() += unit;
    }
  }
  lines.pop_back();
  for (std::u16string& line : lines) {
    if (line.rfind(u"\\\\?\\", 0) == 0) line.erase(0, 4);
  }
  return lines;
}

std::string Printable(const std::vector<std::u16string>& lines) {
  std::string text;
  for (const std::u16string& line : lines) {
    std::wstring wide(line.begin(), line.end());
    text += platform::WideToUtf8(wide) + "\n";
  }
  return text;
}

// The text a terminal shows of output written through Wine's console: without
// the control sequences, and without blanks and line ends, which that
// console draws as cursor moves.
std::string Visible(const std::string& output) {
  const std::string stripped = std::regex_replace(output, std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), "");
  std::string text;
  for (char c : stripped) {
    if (c != ' ' && c != '\r' && c != '\n') text += c;
  }
  return text;
}

// What a terminal of columns x rows shows after output, with the lines that
// scrolled off its top before it: the characters, the cursor moves and the
// erasures Wine's console writes (other control sequences change nothing).
std::vector<std::string> Screen(const std::string& output, int columns, int rows) {
  std::vector<std::string> scrolled, screen(rows, std::string(columns, ' '));
  int row = 0, column = 0;
  const auto newLine = [&] {
    if (row + 1 < rows) {
      ++row;
      return;
    }
    scrolled.push_back(screen.front());
    screen.erase(screen.begin());
    screen.push_back(std::string(columns, ' '));
  };
  for (size_t i = 0; i < output.size(); ++i) {
    const char c = output[i];
    if (c == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
      size_t end = i + 2;
      while (end < output.size() && !std::isalpha(static_cast<unsigned char>(output[end]))) ++end;
      if (end >= output.size()) break;
      const std::string parameters = output.substr(i + 2, end - i - 2);
      std::vector<int> numbers;
      std::stringstream split(parameters[0] == '?' ? std::string() : parameters);
      for (std::string number; std::getline(split, number, ';');) numbers.push_back(number.empty() ? 0 : std::atoi(number.c_str()));
      const int n = numbers.empty() || numbers[0] == 0 ? 1 : numbers[0];
      switch (output[end]) {
        case 'A': row = std::max(0, row - n); break;
        case 'B': row = std::min(rows - 1, row + n); break;
        case 'C': column = std::min(columns - 1, column + n); break;
        case 'D': column = std::max(0, column - n); break;
        case 'G': column = std::clamp(n - 1, 0, columns - 1); break;
        case 'd': row = std::clamp(n - 1, 0, rows - 1); break;
        case 'H':
        case 'f':
          row = std::clamp(n - 1, 0, rows - 1);
          column = std::clamp(numbers.size() > 1 && numbers[1] > 0 ? numbers[1] - 1 : 0, 0, columns - 1);
          break;
        case 'K': {
          const int how = numbers.empty() ? 0 : numbers[0];
          if (how == 0) screen[row].replace(column, columns - column, columns - column, ' ');
          if (how == 1) screen[row].replace(0, column + 1, column + 1, ' ');
          if (how == 2) screen[row] = std::string(columns, ' ');
          break;
        }
        case 'J': {
          const int how = numbers.empty() ? 0 : numbers[0];
          for (int r = 0; r < rows; ++r) {
            if ((how == 0 && r > row) || (how == 1 && r < row) || how == 2) screen[r] = std::string(columns, ' ');
          }
          if (how == 0) screen[row].replace(column, columns - column, columns - column, ' ');
          break;
        }
        default:
          break;
      }
      i = end;
    } else if (c == '\x1b' && i + 1 < output.size() && output[i + 1] == ']') {
      while (i < output.size() && output[i] != '\a') ++i;  // a title: shown nowhere here
    } else if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      newLine();
    } else if (c == '\b') {
      column = std::max(0, column - 1);
    } else if (static_cast<unsigned char>(c) >= 0x20 && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      if (column >= columns) {
        column = 0;
        newLine();
      }
      screen[row][column++] = c;
    }
  }
  scrolled.insert(scrolled.end(), screen.begin(), screen.end());
  return scrolled;
}

class WindowsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    OSTREND_SKIP_WITHOUT_TEST_SETTINGS();
    const char* build = std::getenv("OSTREND_WINDOWS_BUILD");
    if (!build || !*build) GTEST_SKIP() << "OSTREND_WINDOWS_BUILD names no Windows build";
    windowsBuild = build;
    wine = Which("wine");
    if (wine.empty()) GTEST_SKIP() << "wine is not on PATH";
    ASSERT_NE(geteuid(), 0u) << "run by an unprivileged user: Wine run by root writes read-only files";
    ASSERT_TRUE(std::filesystem::exists(windowsBuild + "/app/ostrend-patcher.exe")) << windowsBuild;

    const char* prefix = std::getenv("WINEPREFIX");
    winePrefix = prefix && *prefix ? prefix : root / "wine";
    for (const char* folder : {"client", "config", "state", "runtime"}) {
      std::filesystem::create_directories(root / folder);
    }
    // The wine server is started here, outside the patcher's output pipe,
    // which it would otherwise hold open for as long as it lingers.
    ASSERT_EQ(std::system(("WINEPREFIX='" + winePrefix + "' WINEDEBUG=-all wineserver -p5 >/dev/null 2>&1; " +
                           "WINEPREFIX='" + winePrefix + "' WINEDEBUG=-all wine cmd /c exit >/dev/null 2>&1")
                              .c_str()),
              0);

    Client("data/q5.exe", "the client program");
    Client("data/supportfiles/render.dl-", "render library");
    Client("data/new/deep/readme.txt", "new in this version");
    ASSERT_TRUE(WriteArchive(root / "client/data/script.vek", ArchiveVersion::V07, ScriptV2()));
    patcher = ReadFile(windowsBuild + "/app/ostrend-patcher.exe");
    ASSERT_FALSE(patcher.empty());
  }

  void TearDown() override {
    std::error_code ignored;
    for (const std::string& made : madeOnDriveC) std::filesystem::remove_all(made, ignored);
    if (!winePrefix.empty()) {
      std::system(("WINEPREFIX='" + winePrefix + "' wineserver -k >/dev/null 2>&1").c_str());
    }
  }

  // A folder on Wine's drive C: (a path below it, with "/"), removed when the
  // test ends.
  std::string DriveC(const std::string& below) {
    const std::string path = winePrefix + "/drive_c/" + below;
    madeOnDriveC.push_back(path);
    return path;
  }
  // The path Windows programs see under Wine for a Linux path: drive C: for
  // the Wine folder's drive_c, Z: for the rest.
  std::string WindowsPath(const std::string& linuxPath) const {
    const std::string driveC = winePrefix + "/drive_c";
    std::string path = linuxPath.rfind(driveC, 0) == 0 ? "C:" + linuxPath.substr(driveC.size()) : "Z:" + linuxPath;
    std::string windows;
    for (char c : path) {
      if (c == '/') c = '\\';
      if (c != '\\' || windows.empty() || windows.back() != '\\') windows += c;
    }
    return windows.size() == 2 ? windows + "\\" : windows;
  }

  // Publishes the client folder as the release and starts nginx on it.
  void Serve() {
    ASSERT_EQ(Publish({"release", "--key", OSTREND_SOURCE_DIR "/tests/keys/TEST-ONLY-private.pk8.der", "--packing",
                       "2", "--client", "7", root / "client", root / "www/Ostrend/Patch"}),
              0);
    std::filesystem::create_directories(root / "www/Ostrend/PatchPath");
    ASSERT_EQ(Publish({"patch-path", "http://127.0.0.1/Ostrend/Patch", root / "www/Ostrend/PatchPath/PatchPath_64.dat"}),
              0);
    server = std::make_unique<testsupport::NginxServer>(root / "www", testsupport::PatcherPort());
    ASSERT_TRUE(server->Ok()) << server->Error();
  }

  void Client(const std::string& name, const std::string& content) {
    ASSERT_TRUE(WriteFile(root / ("client/" + name), content));
  }
  static std::vector<ArchiveItem> ScriptV2() {
    return {{"a.lua", "print('a2')", 0x5f000010, 11, 0, "id-a"},
            {"b.lua", std::string(5000, 'b'), 0x5f000001, 5000, 0, "id-b"},
            {"c.lua", "print('c')", 0x5f000002, 10, 0, "id-c"}};
  }

  // An installation in folder: the Windows patcher, the loader stand-in, and
  // an archive of the previous version (a.lua changed since, c.lua new).
  void Prepare(const std::string& folder) {
    ASSERT_TRUE(WriteFile(folder + "/ostrend-patcher.exe", patcher));
    std::filesystem::create_directories(std::filesystem::path(folder + "/" + kLoader).parent_path());
    std::filesystem::copy_file(windowsBuild + "/tests/ostrend_loader_standin.exe", folder + "/" + kLoader);
    ASSERT_TRUE(WriteArchive(folder + "/data/script.vek", ArchiveVersion::V07,
                             {{"a.lua", "print('a1')", 0x5f000000, 11, 0, "id-a"}, ScriptV2()[1]}));
  }
  // A copy of the loader stand-in at path, which records into its own folder.
  void Plant(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::copy_file(windowsBuild + "/tests/ostrend_loader_standin.exe", path);
  }
  std::string Install(const std::string& name = "") const { return root / ("install/" + name); }

  // A Japanese locale (its code page, 932, has no "\xc3\x84" or "\xc3\xbc"), compiled
  // into a folder of the test's own: the machine needs none installed.
  std::string Japanese() {
    const std::string folder = root / "locales";
    if (!std::filesystem::exists(folder + "/ja_JP.UTF-8")) {
      std::filesystem::create_directories(folder);
      EXPECT_EQ(std::system(("localedef -i ja_JP -f UTF-8 '" + folder + "/ja_JP.UTF-8' >/dev/null 2>&1").c_str()), 0)
          << "localedef (Debian's locales package) makes the Japanese locale";
    }
    return "ja_JP.UTF-8";
  }

  std::vector<std::string> Environment(const std::string& language = "C.UTF-8") const {
    std::vector<std::string> environment;
    for (std::string& entry : testsupport::PrivateEnvironment(root.Path())) {
      if (entry.rfind("LANG=", 0) != 0 && entry.rfind("LC_", 0) != 0 && entry.rfind("LOCPATH=", 0) != 0) {
        environment.push_back(std::move(entry));
      }
    }
    // A locale of the test's own is found there (LOCPATH replaces the system's).
    if (language != "C.UTF-8") environment.push_back("LOCPATH=" + root / "locales");
    environment.push_back("LANG=" + language);
    environment.push_back("WINEPREFIX=" + winePrefix);
    environment.push_back("WINEDEBUG=-all");
    // The program of the window subsystem asked for its terminal front end,
    // which runs on Wine's console (ui/tests/windows_window_test.cpp shows
    // its window).
    environment.push_back("OSTREND_FRONT_END=terminal");
    return environment;
  }

  // One run of the Windows patcher of folder, started in currentFolder
  // (folder itself when empty).
  int Run(const std::string& folder, const std::vector<std::string>& args, std::string* output,
          const std::string& currentFolder = "", const std::string& language = "C.UTF-8") {
    CPatcherProcess::Options options;
    options.args = {folder + "/ostrend-patcher.exe"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.giveUpMs = kGiveUpMs;
    CPatcherProcess run(wine, currentFolder.empty() ? folder : currentFolder, Environment(language), options);
    const int status = run.Finish();
    *output = run.Output();
    return status;
  }
  // A Windows program of the build started under Wine in folder, left running.
  std::unique_ptr<CPatcherProcess> Start(const std::string& folder, const std::vector<std::string>& args) {
    CPatcherProcess::Options options;
    options.args = args;
    options.readInBackground = true;
    options.giveUpMs = kGiveUpMs;
    return std::make_unique<CPatcherProcess>(wine, folder, Environment(), options);
  }

  // What the loader stand-in in folder recorded (waited for a while: it
  // writes after the patcher has ended); empty when it never ran.
  std::vector<std::u16string> LaunchRecord(const std::string& folder) const {
    const std::string record = folder + "/launch.record";
    for (int i = 0; i < 200 && !std::filesystem::exists(record); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Utf16Lines(ReadFile(record));
  }
  // What the loader of the installation in folder must have recorded: its
  // own file, the client's folder, the client, the arguments, the token.
  std::vector<std::u16string> ExpectedLaunch(const std::string& folder,
                                             const std::vector<std::u16string>& arguments) const {
    std::vector<std::u16string> expected = {Utf16(WindowsPath(folder + "/" + kLoader)),
                                            Utf16(WindowsPath(folder + "/data")),
                                            Utf16(WindowsPath(folder + "/data/q5.exe"))};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    expected.push_back(Utf16(kToken));
    return expected;
  }
  void ExpectPatched(const std::string& folder) const {
    for (const char* name : {"data/q5.exe", "data/supportfiles/render.dl-", "data/new/deep/readme.txt", "data/script.vek"}) {
      EXPECT_TRUE(ReadFile(folder + "/" + name) == ReadFile(root / (std::string("client/") + name))) << name;
    }
    EXPECT_EQ(ReadFile(folder + "/data/render.dll"), "render library");
  }

  TempDir root;
  std::string windowsBuild, wine, winePrefix;
  std::string patcher;  // the Windows patcher's bytes
  std::unique_ptr<testsupport::NginxServer> server;
  std::vector<std::string> madeOnDriveC;
};

TEST_F(WindowsEndToEnd, InstallationIsPatchedAndTheLoaderStartedThenFoundComplete) {
  Prepare(Install());
  Serve();
  std::string output;
  EXPECT_EQ(Run(Install(), {"-x", "two words"}, &output), 0) << output;
  ExpectPatched(Install());
  EXPECT_TRUE(Contains(output, "Patch is completed.")) << output;
  EXPECT_FALSE(Contains(output, kToken));
  // The archive was merged: the unchanged entry was not downloaded again.
  bool ranged = false;
  for (const auto& request : server->Requests()) ranged |= Contains(request.uri, "script.vek") && request.range != "-";
  EXPECT_TRUE(ranged);
  EXPECT_EQ(LaunchRecord(Install("data/xigncode")), ExpectedLaunch(Install(), {u"-x", u"two words"}));

  // Everything matches now: completed at once, and started again.
  ASSERT_TRUE(std::filesystem::remove(Install("data/xigncode/launch.record")));
  const size_t before = server->Requests().size();
  EXPECT_EQ(Run(Install(), {}, &output), 0) << output;
  for (size_t i = before; i < server->Requests().size(); ++i) {
    EXPECT_FALSE(Contains(server->Requests()[i].uri, "data/")) << server->Requests()[i].uri;
  }
  EXPECT_EQ(LaunchRecord(Install("data/xigncode")), ExpectedLaunch(Install(), {}));
}

// Installations in folders whose names hold blanks, quotes, "&", "%",
// parentheses, German and Japanese letters, or that are 250 characters long:
// each is patched, and the loader itself (never a program planted beside the
// folder under the part of its name before the first blank) gets the client's
// path with "\" alone and every argument whole, as UTF-16; under a Japanese
// locale too, whose code page has no "\u00c4". From the 250-character folder
// the loader (a path of 296 characters) cannot be started at all, on Windows
// as under Wine: the player is told why.
TEST_F(WindowsEndToEnd, InAwkwardFoldersTheLoaderItselfGetsEveryArgumentWhole) {
  Serve();
  struct Case {
    std::string folder;
    std::string planted;
    std::string language = "C.UTF-8";
    bool tooLong = false;
  };
  const std::string base = root / "awkward";
  std::string longFolder = base + "/Lange Pfade ";
  longFolder += std::string(250 - WindowsPath(longFolder).size(), 'l');
  const std::vector<Case> cases = {
      {DriveC("Games/It's R&D 100% (x86)"), DriveC("Games/It's.exe")},
      {base + "/Spiel & Spa\xc3\x9f 100% (\xc3\x84)", base + "/Spiel.exe"},
      {base + "/\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0 \xe3\x83\x95\xe3\x82\xa9\xe3\x83\xab\xe3\x83\x80",
       base + "/\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0.exe", Japanese()},
      {longFolder, base + "/Lange.exe", "C.UTF-8", true},
  };
  ASSERT_EQ(WindowsPath(longFolder).size(), 250u);
  for (const Case& c : cases) {
    SCOPED_TRACE(WindowsPath(c.folder));
    Prepare(c.folder);
    Plant(c.planted);
    std::string output;
    EXPECT_EQ(Run(c.folder, kArguments, &output, "", c.language), c.tooLong ? 1 : 0) << output;
    ExpectPatched(c.folder);
    const std::vector<std::u16string> record = LaunchRecord(c.folder + "/data/xigncode");
    if (c.tooLong) {
      EXPECT_TRUE(Contains(output, platform::WideToUtf8(kPathTooLongLine))) << output;
      EXPECT_TRUE(record.empty()) << Printable(record);
    } else {
      EXPECT_EQ(record, ExpectedLaunch(c.folder, kArgumentsUtf16)) << Printable(record);
    }
    const std::string plantedRecord = std::filesystem::path(c.planted).parent_path().string() + "/launch.record";
    EXPECT_FALSE(std::filesystem::exists(plantedRecord)) << Printable(Utf16Lines(ReadFile(plantedRecord)));
    std::filesystem::remove(plantedRecord);
  }
}

// The release carries a new patcher (the program with bytes appended, which
// it still runs with), and the installation lies in a folder with a blank
// beside a planted program named like its first word: the new patcher takes
// the running one's place, is started in its stead (not the planted one),
// patches and starts the loader with the arguments whole; the exit status of
// the whole run is the new one's. Windows cannot delete a program that runs,
// and the old one runs until the new one ends: its parked copy is removed by
// the next run.
TEST_F(WindowsEndToEnd, SelfUpdateRestartsTheNewPatcherNotAPlantedOne) {
  const std::string folder = DriveC("Spiele/Ostrend \xc3\x84");
  Prepare(folder);
  Plant(DriveC("Spiele/Ostrend.exe"));
  const std::string next = patcher + std::string("\n-- next version --\n");
  Client("ostrend-patcher.exe", next);
  Serve();
  std::string output;
  EXPECT_EQ(Run(folder, kArguments, &output), 0) << output;
  EXPECT_TRUE(Contains(output, "FILE : ostrend.exe")) << output;
  EXPECT_TRUE(Contains(output, "Patch is completed.")) << output;
  EXPECT_TRUE(ReadFile(folder + "/ostrend-patcher.exe") == next);
  EXPECT_FALSE(std::filesystem::exists(folder + "/ostrend-patcher.exe.tmp.tmp"));
  EXPECT_EQ(ReadFile(folder + "/data/q5.exe"), "the client program");
  EXPECT_EQ(LaunchRecord(folder + "/data/xigncode"), ExpectedLaunch(folder, kArgumentsUtf16));
  EXPECT_FALSE(std::filesystem::exists(DriveC("Spiele/launch.record")));

  EXPECT_EQ(Run(folder, {}, &output), 0) << output;
  EXPECT_FALSE(std::filesystem::exists(folder + "/ostrend-patcher.exe.tmp"));
  EXPECT_TRUE(ReadFile(folder + "/ostrend-patcher.exe") == next);
}

// Another Windows program holds the patcher's named mutex (the platform tests'
// probe, started under the same Wine): the patcher says that the game runs
// and touches nothing.
TEST_F(WindowsEndToEnd, SecondInstanceIsToldThatTheFirstRuns) {
  Prepare(Install());
  Serve();
  const std::string holder = root / "holder";
  std::filesystem::create_directories(holder);
  std::filesystem::copy_file(windowsBuild + "/platform/ostrend_platform_probe.exe", holder + "/probe.exe");
  auto first = Start(holder, {holder + "/probe.exe", "hold", kSingleInstanceMutexName});
  for (int i = 0; i < 600 && !std::filesystem::exists(holder + "/probe.out"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(Lines(ReadFile(holder + "/probe.out")).back(), "held");

  std::string output;
  EXPECT_EQ(Run(Install(), {}, &output), 1) << output;
  EXPECT_TRUE(Contains(output, "Ostrend is already running.")) << output;
  EXPECT_TRUE(server->Requests().empty());
  EXPECT_TRUE(LaunchRecord(Install("data/xigncode")).empty());
  ASSERT_TRUE(WriteFile(holder + "/probe.release", ""));
  EXPECT_EQ(first->Finish(), 0);
}

// Every file in folder whose name ends with ".tmp".
std::vector<std::string> MovedAside(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path().extension() == ".tmp") found.push_back(entry.path().string());
  }
  return found;
}

// The running game holds its files: an archive it has open, and its own
// program while it runs. The run that cannot replace one ends at once with a
// message naming it and asking to close the game; nothing is moved aside, and
// once the game has ended the next run patches it (the download done before
// is not fetched again).
TEST_F(WindowsEndToEnd, FilesHeldByTheRunningGameEndTheRunNamingThem) {
  Prepare(Install());
  Serve();
  const std::string holder = root / "holder";
  std::filesystem::create_directories(holder);
  std::filesystem::copy_file(windowsBuild + "/platform/ostrend_platform_probe.exe", holder + "/probe.exe");
  const auto hold = [&](const std::vector<std::string>& args) {
    std::filesystem::remove(holder + "/probe.out");
    std::filesystem::remove(holder + "/probe.release");
    auto game = Start(holder, args);
    for (int i = 0; i < 600 && !std::filesystem::exists(holder + "/probe.out"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return game;
  };
  const std::string oldArchive = ReadFile(Install("data/script.vek"));

  auto game = hold({holder + "/probe.exe", "lock", WindowsPath(Install("data/script.vek"))});
  ASSERT_EQ(Lines(ReadFile(holder + "/probe.out")).back(), "locked");
  std::string output;
  EXPECT_EQ(Run(Install(), {}, &output), 1) << output;
  EXPECT_TRUE(Contains(output, "data\\script.vek is in use by another program")) << output;
  EXPECT_TRUE(Contains(output, "Please close the game and try again.")) << output;
  EXPECT_TRUE(ReadFile(Install("data/script.vek")) == oldArchive);
  EXPECT_TRUE(MovedAside(Install()).empty());
  ASSERT_TRUE(WriteFile(holder + "/probe.release", ""));
  EXPECT_EQ(game->Finish(), 0);

  // The game's program runs from the installation (the probe as data\q5.exe).
  std::filesystem::copy_file(windowsBuild + "/platform/ostrend_platform_probe.exe", Install("data/q5.exe"),
                             std::filesystem::copy_options::overwrite_existing);
  const std::string running = ReadFile(Install("data/q5.exe"));
  game = hold({Install("data/q5.exe"), "hold", "Local\\ostrend-e2e-game"});
  ASSERT_EQ(Lines(ReadFile(holder + "/probe.out")).back(), "held");
  EXPECT_EQ(Run(Install(), {}, &output), 1) << output;
  EXPECT_TRUE(Contains(output, "data\\q5.exe is in use by another program")) << output;
  EXPECT_TRUE(ReadFile(Install("data/q5.exe")) == running);
  EXPECT_TRUE(MovedAside(Install()).empty());
  ASSERT_TRUE(WriteFile(holder + "/probe.release", ""));
  EXPECT_EQ(game->Finish(), 0);

  const size_t before = server->Requests().size();
  EXPECT_EQ(Run(Install(), {}, &output), 0) << output;
  ExpectPatched(Install());
  EXPECT_TRUE(MovedAside(Install()).empty());
  for (size_t i = before; i < server->Requests().size(); ++i) {
    EXPECT_FALSE(Contains(server->Requests()[i].uri, "q5.exe")) << server->Requests()[i].uri;
  }
  EXPECT_EQ(LaunchRecord(Install("data/xigncode")), ExpectedLaunch(Install(), {}));
}

// Started in a system folder (Wine's fallback when the game's folder cannot
// be entered is C:\windows; "Run as administrator" starts programs in
// C:\Windows\System32), the patcher refuses before anything is touched, as it
// does in the home folder.
TEST_F(WindowsEndToEnd, SystemFoldersAreRefusedBeforeAnythingIsTouched) {
  Prepare(Install());
  Serve();
  std::string profile;
  for (const auto& entry : std::filesystem::directory_iterator(winePrefix + "/drive_c/users")) {
    if (entry.path().filename() != "Public" && entry.path().filename() != "public") profile = entry.path().string();
  }
  ASSERT_FALSE(profile.empty());
  const std::string folders[] = {winePrefix + "/drive_c/windows", winePrefix + "/drive_c/windows/system32",
                                 winePrefix + "/drive_c/Program Files", winePrefix + "/drive_c", profile};
  for (const std::string& folder : folders) {
    SCOPED_TRACE(WindowsPath(folder));
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    ASSERT_FALSE(std::filesystem::exists(folder + "/data"));
    std::string output;
    EXPECT_EQ(Run(Install(), {}, &output, folder), 1) << output;
    EXPECT_TRUE(Contains(output, "This folder is not the game's folder")) << output;
    EXPECT_TRUE(Contains(output, kInstallFolderAdvice)) << output;
    EXPECT_FALSE(std::filesystem::exists(folder + "/data"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/ostrend-patcher.exe.tmp.tmp"));
  }
  EXPECT_TRUE(server->Requests().empty());
}

// Started with a display and without asking for the terminal, the patcher
// shows its window (on an Xvfb of the test's own) and patches through it: the
// terminal's lines never appear, the installation is patched and the loader
// started.
TEST_F(WindowsEndToEnd, ThroughTheWindowTheInstallationIsPatchedAndTheLoaderStarted) {
  testsupport::CXvfb xvfb;
  ASSERT_TRUE(xvfb.Ok());
  // A Wine server started without a display keeps a desktop that can show no
  // window: this run gets one of its own, and the runs after it theirs.
  const std::string server = "WINEPREFIX='" + winePrefix + "' WINEDEBUG=-all wineserver -k >/dev/null 2>&1";
  std::system(server.c_str());
  Prepare(Install());
  Serve();
  std::vector<std::string> environment;
  for (std::string& entry : Environment()) {
    if (entry.rfind("OSTREND_FRONT_END=", 0) != 0) environment.push_back(std::move(entry));
  }
  environment.push_back("DISPLAY=" + xvfb.Display());
  environment.push_back("WINEDLLOVERRIDES=mshtml=d");
  CPatcherProcess::Options options;
  options.args = {Install("ostrend-patcher.exe")};
  options.giveUpMs = kGiveUpMs;
  CPatcherProcess run(wine, Install(), environment, options);
  EXPECT_EQ(run.Finish(), 0) << run.Output();
  EXPECT_FALSE(Contains(run.Output(), "Patch is completed.")) << run.Output();
  ExpectPatched(Install());
  EXPECT_EQ(LaunchRecord(Install("data/xigncode")), ExpectedLaunch(Install(), {}));
  std::system(server.c_str());
}

// On a console (Wine's, on a terminal of the test's own) the bars are drawn
// in place: after a whole run, the terminal shows one status line and one of
// each bar, however often they were redrawn.
TEST_F(WindowsEndToEnd, OnAConsoleTheBarsAreRedrawnInPlace) {
  Prepare(Install());
  Serve();
  CPatcherProcess::Options options;
  options.args = {Install("ostrend-patcher.exe")};
  options.onTerminal = true;
  options.columns = 100;
  options.rows = 30;
  options.giveUpMs = kGiveUpMs;
  CPatcherProcess run(wine, Install(), Environment(), options);
  EXPECT_EQ(run.Finish(), 0) << run.Output();
  const std::vector<std::string> screen = Screen(run.Output(), options.columns, options.rows);
  std::string shown;
  int totals = 0, files = 0;
  for (const std::string& line : screen) {
    shown += line + "\n";
    totals += line.rfind("Total  [", 0) == 0;
    files += line.rfind("File   [", 0) == 0;
  }
  EXPECT_EQ(totals, 1) << shown;
  EXPECT_EQ(files, 1) << shown;
  EXPECT_TRUE(Contains(shown, "Patch is completed.")) << shown;
}

// On a console a failure message waits for Enter, read from the console.
TEST_F(WindowsEndToEnd, OnAConsoleAFailureWaitsForEnter) {
  Prepare(Install());
  // No server: the patch-path file cannot be had.
  CPatcherProcess::Options options;
  options.args = {Install("ostrend-patcher.exe")};
  options.onTerminal = true;
  options.readInBackground = true;
  options.giveUpMs = kGiveUpMs;
  CPatcherProcess run(wine, Install(), Environment(), options);
  bool asked = false;
  for (int i = 0; i < 2400 && !asked; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    asked = Contains(Visible(run.Output()), "PressEntertocontinue.");
  }
  ASSERT_TRUE(asked) << run.Output();
  const std::string shown = Visible(run.Output());
  EXPECT_TRUE(Contains(shown, "Total[")) << shown;
  EXPECT_TRUE(Contains(shown, "Unabletodownloadfromthefilepath")) << shown;
  // Wine's console takes a key as typed (Enter as Enter) only once a read
  // has begun; until then the terminal's own line handling has it. The
  // message is shown before the read begins.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  run.Type("\r");
  EXPECT_EQ(run.Finish(), 1) << run.Output();
}

// Ctrl+C on Wine's console reaches the patcher as the console's control event:
// it asks first, and a confirmed cancel ends the run with 130.
TEST_F(WindowsEndToEnd, OnAConsoleCtrlCAsksFirst) {
  Prepare(Install());
  // No server: the patcher keeps trying for the patch-path file meanwhile.
  CPatcherProcess::Options options;
  options.args = {Install("ostrend-patcher.exe")};
  options.onTerminal = true;
  options.readInBackground = true;
  options.giveUpMs = kGiveUpMs;
  CPatcherProcess run(wine, Install(), Environment(), options);
  const auto waitFor = [&run](const std::string& text) {
    for (int i = 0; i < 2400; ++i) {
      if (Contains(Visible(run.Output()), text)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  ASSERT_TRUE(waitFor("Total[")) << run.Output();
  run.Type("\x03");
  ASSERT_TRUE(waitFor("Doyouwanttocanceldownloadingpatches")) << run.Output();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // as above: once the read has begun
  run.Type("o\r");
  EXPECT_EQ(run.Finish(), 130) << run.Output();
}

// ostrend-publish.exe takes its file names as the system gives them: keys,
// an archive and a release in folders named in German and Japanese, holding
// files named so, written under exactly those names.
TEST_F(WindowsEndToEnd, PublishTakesFileNamesInAnyScript) {
  const std::string publish = windowsBuild + "/tools/ostrend-publish.exe";
  const std::string keys = root / "Schl\xc3\xbcssel \xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0";
  const std::string source = root / "Quelle \xe3\x82\xbd\xe3\x83\xbc\xe3\x82\xb9";
  std::filesystem::create_directories(keys);
  ASSERT_TRUE(WriteFile(source + "/world/\xc3\x84rger.lua", "print('\xc3\xa4')"));
  ASSERT_TRUE(WriteFile(source + "/world/\xe3\x83\x9e\xe3\x83\x83\xe3\x83\x97.txt", "map"));
  ASSERT_TRUE(WriteFile(source + "/client/data/\xc3\x9c\x62\x65r.txt", "client file"));
  // Paths as a publisher on Windows writes them (options "--name" alone).
  const auto run = [&](const std::vector<std::string>& args) {
    CPatcherProcess::Options options;
    options.args = {publish};
    for (const std::string& arg : args) options.args.push_back(arg.rfind('/', 0) == 0 ? WindowsPath(arg) : arg);
    options.giveUpMs = kGiveUpMs;
    CPatcherProcess process(wine, root.Path(), Environment(Japanese()), options);
    const int status = process.Finish();
    EXPECT_EQ(status, 0) << process.Output();
    return status;
  };
  run({"keygen", "--private", keys + "/\xe7\xbd\xb2\xe5\x90\x8d.pk8", "--public", keys + "/\xc3\xb6\x66\x66\x65ntlich.der"});
  EXPECT_TRUE(std::filesystem::exists(keys + "/\xe7\xbd\xb2\xe5\x90\x8d.pk8"));
  EXPECT_TRUE(std::filesystem::exists(keys + "/\xc3\xb6\x66\x66\x65ntlich.der"));
  run({"pack", "--version", "0.7", source + "/world", source + "/W\xc3\xb6rld.vek"});
  CMassFile archive;
  ASSERT_TRUE(archive.OpenLocal(source + "/W\xc3\xb6rld.vek"));
  std::vector<std::string> names;
  for (const MassFileEntry& entry : archive.entries) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"\xc3\x84rger.lua", "\xe3\x83\x9e\xe3\x83\x83\xe3\x83\x97.txt"}));
  run({"release", "--key", keys + "/\xe7\xbd\xb2\xe5\x90\x8d.pk8", "--packing", "2", "--client", "3", source + "/client",
       source + "/Ver\xc3\xb6\x66\x66\x65ntlichung"});
  EXPECT_EQ(ReadFile(source + "/Ver\xc3\xb6\x66\x66\x65ntlichung/data/\xc3\x9c\x62\x65r.txt"), "client file");
  EXPECT_EQ(Publish({"verify", "--key", keys + "/\xc3\xb6\x66\x66\x65ntlich.der", source + "/Ver\xc3\xb6\x66\x66\x65ntlichung"}),
            0);
}

}  // namespace
