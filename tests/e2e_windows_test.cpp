// The Windows ostrend-patcher.exe, run under Wine, against a release made by
// ostrend-publish and served by nginx on Linux: it patches an installation
// (whole files and an archive merged entry by entry) and starts the loader
// stand-in (ostrend_loader_standin.exe of the same Windows build).
//
// Runs when OSTREND_WINDOWS_BUILD names a Windows build (scripts/build-windows)
// made with this build's download host, port and key, and wine is on PATH;
// skips otherwise. WINEPREFIX, when set, is the Wine folder to use (else one
// of the test's own).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/StartUp.h"
#include "archive/ArchiveFormat.h"
#include "ostrend/BuildConfig.h"
#include "tests/support/NginxServer.h"
#include "tests/support/PatcherProcess.h"
#include "tests/support/PublishStep.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPort.h"
#include "tests/support/TestSettings.h"
#include "tools/Publish.h"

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

std::string Which(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / program;
    if (!folder.empty() && std::filesystem::exists(candidate)) return candidate.string();
  }
  return {};
}

// Wine sees the Linux file system as drive Z:.
std::string OnDriveZ(const std::string& path) { return "Z:" + path; }

class WindowsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    OSTREND_SKIP_WITHOUT_TEST_SETTINGS();
    const char* build = std::getenv("OSTREND_WINDOWS_BUILD");
    if (!build || !*build) GTEST_SKIP() << "OSTREND_WINDOWS_BUILD names no Windows build";
    windowsBuild = build;
    wine = Which("wine");
    if (wine.empty()) GTEST_SKIP() << "wine is not on PATH";
    ASSERT_TRUE(std::filesystem::exists(windowsBuild + "/app/ostrend-patcher.exe")) << windowsBuild;

    const char* prefix = std::getenv("WINEPREFIX");
    winePrefix = prefix && *prefix ? prefix : root / "wine";
    for (const char* folder : {"client", "install", "config", "state", "runtime"}) {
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

    // The installation: the Windows patcher, the loader stand-in, and an
    // archive of the previous version (a.lua changed since, c.lua new).
    patcher = ReadFile(windowsBuild + "/app/ostrend-patcher.exe");
    ASSERT_FALSE(patcher.empty());
    ASSERT_TRUE(WriteFile(Install("ostrend-patcher.exe"), patcher));
    std::filesystem::create_directories(std::filesystem::path(Install(kLoader)).parent_path());
    std::filesystem::copy_file(windowsBuild + "/tests/ostrend_loader_standin.exe", Install(kLoader));
    ASSERT_TRUE(WriteArchive(Install("data/script.vek"), ArchiveVersion::V07,
                             {{"a.lua", "print('a1')", 0x5f000000, 11, 0, "id-a"}, ScriptV2()[1]}));
  }

  void TearDown() override {
    if (!winePrefix.empty()) {
      std::system(("WINEPREFIX='" + winePrefix + "' wineserver -k >/dev/null 2>&1").c_str());
    }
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
  std::string Install(const std::string& name = "") const { return root / ("install/" + name); }

  // One run of the Windows patcher in the installation folder.
  int Run(const std::vector<std::string>& args, std::string* output) {
    std::vector<std::string> environment = testsupport::PrivateEnvironment(root.Path());
    environment.push_back("WINEPREFIX=" + winePrefix);
    environment.push_back("WINEDEBUG=-all");
    CPatcherProcess::Options options;
    options.args = {Install("ostrend-patcher.exe")};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.giveUpMs = kGiveUpMs;
    CPatcherProcess run(wine, Install(), environment, options);
    const int status = run.Finish();
    *output = run.Output();
    return status;
  }

  // The loader's working folder, then its arguments; empty when it never ran.
  // It writes its record after the patcher has ended: waited for a while.
  std::vector<std::string> LaunchRecord() const {
    const std::string record = Install("data/xigncode/launch.record");
    for (int i = 0; i < 200 && !std::filesystem::exists(record); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Lines(ReadFile(record));
  }

  TempDir root;
  std::string windowsBuild, wine, winePrefix;
  std::string patcher;  // the Windows patcher's bytes
  std::unique_ptr<testsupport::NginxServer> server;
};

TEST_F(WindowsEndToEnd, InstallationIsPatchedAndTheLoaderStartedThenFoundComplete) {
  Serve();
  std::string output;
  EXPECT_EQ(Run({"-x", "two words"}, &output), 0) << output;
  for (const char* name : {"data/q5.exe", "data/supportfiles/render.dl-", "data/new/deep/readme.txt", "data/script.vek"}) {
    EXPECT_TRUE(ReadFile(Install(name)) == ReadFile(root / (std::string("client/") + name))) << name;
  }
  EXPECT_EQ(ReadFile(Install("data/render.dll")), "render library");
  EXPECT_TRUE(Contains(output, "Patch is completed.")) << output;
  EXPECT_FALSE(Contains(output, kToken));
  // The archive was merged: the unchanged entry was not downloaded again.
  bool ranged = false;
  for (const auto& request : server->Requests()) ranged |= Contains(request.uri, "script.vek") && request.range != "-";
  EXPECT_TRUE(ranged);
  EXPECT_EQ(LaunchRecord(), (std::vector<std::string>{OnDriveZ(Install("data")), OnDriveZ(Install("data/q5.exe")),
                                                      "-x", "two words", kToken}));

  // Everything matches now: completed at once, and started again.
  ASSERT_TRUE(std::filesystem::remove(Install("data/xigncode/launch.record")));
  const size_t before = server->Requests().size();
  EXPECT_EQ(Run({}, &output), 0) << output;
  for (size_t i = before; i < server->Requests().size(); ++i) {
    EXPECT_FALSE(Contains(server->Requests()[i].uri, "data/")) << server->Requests()[i].uri;
  }
  EXPECT_EQ(LaunchRecord(), (std::vector<std::string>{OnDriveZ(Install("data")), OnDriveZ(Install("data/q5.exe")),
                                                      kToken}));
}

// The release carries a new patcher (the program with bytes appended, which
// it still runs with): it is downloaded, takes the running one's place, and
// the new one, started in its stead, patches and starts the loader; the exit
// status of the whole run is the new one's. Windows cannot delete a program
// that runs, and the old one runs until the new one ends: its parked copy is
// removed by the next run.
TEST_F(WindowsEndToEnd, SelfUpdateRestartsTheNewPatcherWhichThenPatches) {
  const std::string next = patcher + std::string("\n-- next version --\n");
  Client("ostrend-patcher.exe", next);
  Serve();
  std::string output;
  EXPECT_EQ(Run({"-x"}, &output), 0) << output;
  EXPECT_TRUE(Contains(output, "FILE : ostrend.exe")) << output;
  EXPECT_TRUE(Contains(output, "Patch is completed.")) << output;
  EXPECT_TRUE(ReadFile(Install("ostrend-patcher.exe")) == next);
  EXPECT_FALSE(std::filesystem::exists(Install("ostrend-patcher.exe.tmp.tmp")));
  EXPECT_EQ(ReadFile(Install("data/q5.exe")), "the client program");
  EXPECT_EQ(LaunchRecord(), (std::vector<std::string>{OnDriveZ(Install("data")), OnDriveZ(Install("data/q5.exe")),
                                                      "-x", kToken}));

  EXPECT_EQ(Run({}, &output), 0) << output;
  EXPECT_FALSE(std::filesystem::exists(Install("ostrend-patcher.exe.tmp")));
  EXPECT_TRUE(ReadFile(Install("ostrend-patcher.exe")) == next);
}

// Another Windows program holds the patcher's named mutex (the platform tests'
// probe, started under the same Wine): the patcher says that the game runs
// and touches nothing.
TEST_F(WindowsEndToEnd, SecondInstanceIsToldThatTheFirstRuns) {
  Serve();
  const std::string holder = root / "holder";
  std::filesystem::create_directories(holder);
  std::filesystem::copy_file(windowsBuild + "/platform/ostrend_platform_probe.exe", holder + "/probe.exe");
  std::vector<std::string> environment = testsupport::PrivateEnvironment(root.Path());
  environment.push_back("WINEPREFIX=" + winePrefix);
  environment.push_back("WINEDEBUG=-all");
  CPatcherProcess::Options options;
  options.args = {holder + "/probe.exe", "hold", kSingleInstanceMutexName};
  options.readInBackground = true;
  CPatcherProcess first(wine, holder, environment, options);
  for (int i = 0; i < 600 && !std::filesystem::exists(holder + "/probe.out"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(Lines(ReadFile(holder + "/probe.out")).back(), "held");

  std::string output;
  EXPECT_EQ(Run({}, &output), 1) << output;
  EXPECT_TRUE(Contains(output, "Ostrend is already running.")) << output;
  EXPECT_TRUE(server->Requests().empty());
  EXPECT_TRUE(LaunchRecord().empty());
  ASSERT_TRUE(WriteFile(holder + "/probe.release", ""));
  EXPECT_EQ(first.Finish(), 0);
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

// On a console (Wine's, on a terminal of the test's own) the patcher draws its
// bars, and a failure message waits for Enter, read from the console.
TEST_F(WindowsEndToEnd, OnAConsoleTheBarsAreDrawnAndAFailureWaitsForEnter) {
  // No server: the patch-path file cannot be had.
  std::vector<std::string> environment = testsupport::PrivateEnvironment(root.Path());
  environment.push_back("WINEPREFIX=" + winePrefix);
  environment.push_back("WINEDEBUG=-all");
  CPatcherProcess::Options options;
  options.args = {Install("ostrend-patcher.exe")};
  options.onTerminal = true;
  options.readInBackground = true;
  options.giveUpMs = kGiveUpMs;
  CPatcherProcess run(wine, Install(), environment, options);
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
  // No server: the patcher keeps trying for the patch-path file meanwhile.
  std::vector<std::string> environment = testsupport::PrivateEnvironment(root.Path());
  environment.push_back("WINEPREFIX=" + winePrefix);
  environment.push_back("WINEDEBUG=-all");
  CPatcherProcess::Options options;
  options.args = {Install("ostrend-patcher.exe")};
  options.onTerminal = true;
  options.readInBackground = true;
  options.giveUpMs = kGiveUpMs;
  CPatcherProcess run(wine, Install(), environment, options);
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

}  // namespace
