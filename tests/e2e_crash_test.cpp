// The real ostrend-patcher killed (SIGKILL) at chosen points of a whole-file
// download and of its self-update, then run once more: the installation must
// then be exactly the release, with nothing of the killed run left beside it,
// and the folder must hold a runnable patcher at every point. A slow nginx
// holds a transfer while the test kills; a preloaded library stops the program
// at a chosen rename.
#include <cstdint>
#include <gtest/gtest.h>
#include <initializer_list>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/NginxServer.h"
#include "tests/support/PatcherProcess.h"
#include "tests/support/PublishStep.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPort.h"
#include "tools/Publish.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testsupport::CPatcherProcess;
using testsupport::Publish;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Guards against a hung child, not a measure of anything.
constexpr int kGiveUpMs = 120000;
const std::string kLoader = "data/xigncode/xldr_Ostrend_NA_loader_x64.exe";

class CrashEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"client", "install", "config", "state", "runtime"}) fs::create_directories(root / folder);
    Client("data/q5.exe", "the client program");
    Client("data/supportfiles/render.dl-", "render library");
    Client("data/new/deep/readme.txt", "new in this version");
    std::string movie(kMovieSize, '\0');
    for (size_t i = 0; i < movie.size(); ++i) movie[i] = static_cast<char>((i * 7 + i / 4093) & 0xFF);
    Client("data/movie.dat", movie);
    ASSERT_TRUE(WriteFile(Install("data/q5.exe"), "the old client program"));
    ASSERT_TRUE(WriteFile(Install("data/movie.dat"), "the old movie"));
    ASSERT_TRUE(WriteFile(Install(kLoader), "#!/bin/sh\ntouch \"$(dirname \"$0\")/launch.record\"\n"));
    ASSERT_EQ(chmod(Install(kLoader).c_str(), 0755), 0);
  }

  void Client(const std::string& name, const std::string& content) {
    ASSERT_TRUE(WriteFile(root / ("client/" + name), content));
  }
  std::string Install(const std::string& name = "") const { return root / ("install/" + name); }
  std::string Release() const { return root / "www/Ostrend/Patch"; }

  void Serve(const std::string& serverConfig = "") {
    ASSERT_EQ(Publish({"release", "--key", OSTREND_SOURCE_DIR "/tests/keys/TEST-ONLY-private.pk8.der", "--packing",
                       "2", "--client", "7", root / "client", Release()}),
              0);
    fs::create_directories(root / "www/Ostrend/PatchPath");
    ASSERT_EQ(Publish({"patch-path", "http://127.0.0.1/Ostrend/Patch", root / "www/Ostrend/PatchPath/PatchPath_64.dat"}),
              0);
    server = std::make_unique<testsupport::NginxServer>(root / "www", testsupport::PatcherPort(), serverConfig);
    ASSERT_TRUE(server->Ok()) << server->Error();
  }

  // The new patcher: the real program with bytes appended, which it still runs with.
  void PublishNewPatcher() {
    current = ReadFile(OSTREND_PATCHER);
    ASSERT_FALSE(current.empty());
    next = current + "\n-- next version --\n";
    Client("ostrend-patcher", next);
    ASSERT_TRUE(WriteFile(Install("ostrend-patcher"), current));
    ASSERT_EQ(chmod(Install("ostrend-patcher").c_str(), 0755), 0);
  }

  std::vector<std::string> Environment(const std::string& hold = "") const {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 || entry.rfind("XDG_", 0) == 0 ||
          entry.rfind("LD_PRELOAD=", 0) == 0) {
        continue;
      }
      environment.push_back(entry);
    }
    environment.push_back("XDG_CONFIG_HOME=" + (root / "config"));
    environment.push_back("XDG_STATE_HOME=" + (root / "state"));
    environment.push_back("XDG_RUNTIME_DIR=" + (root / "runtime"));
    if (!hold.empty()) {
      environment.push_back(std::string("LD_PRELOAD=") + OSTREND_RENAME_HOLD);
      environment.push_back("OSTREND_HOLD_RENAME=" + hold);
    }
    return environment;
  }
  // The output is drained by a thread of its own; it ends when every program
  // that holds it (a restarted patcher too) has ended.
  std::unique_ptr<CPatcherProcess> Start(const std::string& program, const std::string& hold = "") {
    CPatcherProcess::Options options;
    options.readInBackground = true;
    options.giveUpMs = kGiveUpMs;
    options.failOnGiveUp = false;
    return std::make_unique<CPatcherProcess>(program, Install(), Environment(hold), options);
  }

  static uint64_t Length(const std::string& path) {
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    return error ? 0 : size;
  }
  // Waits until path holds more than bytes.
  static bool WaitForLength(const std::string& path, uint64_t bytes) {
    for (int waited = 0; waited < kGiveUpMs; waited += 10) {
      if (Length(path) > bytes) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The installation's patcher is one of the two versions, whole, and runnable.
  void ExpectRunnablePatcher() {
    const std::string self = ReadFile(Install("ostrend-patcher"));
    EXPECT_TRUE(self == current || self == next) << "the patcher is " << self.size() << " bytes";
    EXPECT_EQ(access(Install("ostrend-patcher").c_str(), X_OK), 0);
  }

  // One normal run, then the installation holds every file of the release
  // byte for byte, nothing of earlier runs beside them, and the client was started.
  void RunAgainAndExpectTheRelease() {
    fs::remove(Install("data/xigncode/launch.record"));
    auto run = Start(fs::exists(Install("ostrend-patcher")) ? Install("ostrend-patcher") : OSTREND_PATCHER);
    EXPECT_EQ(run->Finish(), 0) << run->Output();
    for (const auto& entry : fs::recursive_directory_iterator(root / "client")) {
      if (!entry.is_regular_file()) continue;
      const std::string name = fs::relative(entry.path(), root / "client").string();
      EXPECT_TRUE(ReadFile(entry.path()) == ReadFile(Install(name))) << name;
    }
    for (const auto& entry : fs::recursive_directory_iterator(Install())) {
      const std::string name = entry.path().filename().string();
      for (const char* ending : {".part", ".info", ".tmp"}) {
        EXPECT_FALSE(name.ends_with(ending)) << entry.path();
      }
    }
    EXPECT_TRUE(fs::exists(Install("data/xigncode/launch.record"))) << run->Output();
  }

  // nginx's log lines for uri.
  std::vector<testsupport::LoggedRequest> Logged(const std::string& uri) const {
    std::vector<testsupport::LoggedRequest> found;
    for (const auto& request : server->Requests()) {
      if (request.uri == uri) found.push_back(request);
    }
    return found;
  }

  static constexpr size_t kMovieSize = 3 << 20;
  TempDir root;
  std::unique_ptr<testsupport::NginxServer> server;
  std::string current, next;
};

TEST_F(CrashEndToEnd, KilledDuringAWholeFileDownloadTheNextRunFetchesOnlyTheRest) {
  Serve("location = /Ostrend/Patch/data/movie.dat { limit_rate 512k; }");
  {
    auto run = Start(OSTREND_PATCHER);
    ASSERT_TRUE(WaitForLength(Install("data/movie.dat.part"), kMovieSize / 3)) << run->Output();
    run->Kill();
  }
  // Never a half-written file: the old one stays until the new one is complete.
  EXPECT_EQ(ReadFile(Install("data/movie.dat")), "the old movie");
  const uint64_t kept = Length(Install("data/movie.dat.part"));
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, kMovieSize);

  RunAgainAndExpectTheRelease();
  const auto movie = Logged("/Ostrend/Patch/data/movie.dat");
  ASSERT_EQ(movie.size(), 2u);
  EXPECT_EQ(movie[1].range, "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(movie[1].bytesSent, static_cast<int64_t>(kMovieSize - kept));
}

TEST_F(CrashEndToEnd, KilledAgainAndAgainAtAnyPointTheFilesAreOldOrNewAndNothingPilesUp) {
  Serve("location = /Ostrend/Patch/data/movie.dat { limit_rate 1m; }");
  const std::string movie = ReadFile(root / "client/data/movie.dat");
  for (int delayMs : {0, 20, 60, 150, 400, 900, 1500}) {
    SCOPED_TRACE(delayMs);
    {
      auto run = Start(OSTREND_PATCHER);
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      run->Kill();
    }
    const std::string now = ReadFile(Install("data/movie.dat"));
    EXPECT_TRUE(now == "the old movie" || now == movie) << now.size() << " bytes";
    size_t leftovers = 0;
    for (const auto& entry : fs::recursive_directory_iterator(Install())) {
      leftovers += entry.path().filename().string().ends_with(".part");
    }
    EXPECT_LE(leftovers, 4u);  // at most one per file downloaded whole
  }
  RunAgainAndExpectTheRelease();
}

TEST_F(CrashEndToEnd, KilledJustBeforeOrAfterAFileIsPutInPlace) {
  Serve();
  for (const std::string when : {"", "@after"}) {
    SCOPED_TRACE("held" + when);
    ASSERT_TRUE(WriteFile(Install("data/movie.dat"), "the old movie"));
    const size_t before = Logged("/Ostrend/Patch/data/movie.dat").size();
    {
      auto run = Start(OSTREND_PATCHER, "movie.dat.part" + when);
      ASSERT_TRUE(run->WaitStopped()) << run->Output();
      const std::string movie = ReadFile(Install("data/movie.dat"));
      EXPECT_EQ(movie == "the old movie", when.empty());
      EXPECT_EQ(movie == ReadFile(root / "client/data/movie.dat"), !when.empty());
      run->Kill();
    }
    RunAgainAndExpectTheRelease();
    // The complete copy was put in place without fetching it again.
    EXPECT_EQ(Logged("/Ostrend/Patch/data/movie.dat").size(), before + 1);
  }
}

// A file made where nothing was waits, complete, in a batch that is put in
// place together: killed while the batch is put in place, the next run puts
// the complete copy in place without fetching it again.
TEST_F(CrashEndToEnd, KilledWhileABatchOfNewFilesIsPutInPlace) {
  Serve();
  {
    auto run = Start(OSTREND_PATCHER, "readme.txt.part");
    ASSERT_TRUE(run->WaitStopped()) << run->Output();
    EXPECT_FALSE(fs::exists(Install("data/new/deep/readme.txt")));
    EXPECT_EQ(ReadFile(Install("data/new/deep/readme.txt.part")), "new in this version");
    run->Kill();
  }
  RunAgainAndExpectTheRelease();
  EXPECT_EQ(Logged("/Ostrend/Patch/data/new/deep/readme.txt").size(), 1u);
}

TEST_F(CrashEndToEnd, KilledDuringTheSelfUpdateDownloadTheNextRunContinuesIt) {
  PublishNewPatcher();
  Serve("location = /Ostrend/Patch/ostrend-patcher { limit_rate 2m; }");
  {
    auto run = Start(Install("ostrend-patcher"));
    ASSERT_TRUE(WaitForLength(Install("ostrend-patcher.tmp.tmp"), next.size() / 3)) << run->Output();
    run->Kill();
  }
  ExpectRunnablePatcher();
  EXPECT_TRUE(ReadFile(Install("ostrend-patcher")) == current);
  const uint64_t kept = Length(Install("ostrend-patcher.tmp.tmp"));

  RunAgainAndExpectTheRelease();
  EXPECT_TRUE(ReadFile(Install("ostrend-patcher")) == next);
  const auto self = Logged("/Ostrend/Patch/ostrend-patcher");
  ASSERT_EQ(self.size(), 2u);
  EXPECT_EQ(self[1].range, "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(self[1].bytesSent, static_cast<int64_t>(next.size() - kept));
}

TEST_F(CrashEndToEnd, TheSelfUpdateSwapLeavesARunnablePatcherAtEveryPoint) {
  PublishNewPatcher();
  Serve();
  // Every rename the self-update makes, held before and after it.
  for (const std::string hold : {"ostrend-patcher.tmp.tmp", "ostrend-patcher.tmp.tmp@after", "ostrend-patcher",
                                 "ostrend-patcher@after"}) {
    SCOPED_TRACE(hold);
    ASSERT_TRUE(WriteFile(Install("ostrend-patcher"), current));
    ASSERT_EQ(chmod(Install("ostrend-patcher").c_str(), 0755), 0);
    {
      auto run = Start(Install("ostrend-patcher"), hold);
      // A rename that never comes (the program does not make it) lets the run end.
      if (run->WaitStopped()) {
        ExpectRunnablePatcher();
        run->Kill();
      }
    }
    ExpectRunnablePatcher();
    RunAgainAndExpectTheRelease();
    EXPECT_TRUE(ReadFile(Install("ostrend-patcher")) == next);
  }
}

}  // namespace
