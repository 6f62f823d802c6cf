// The real ostrend-patcher against scripted faults. A release made by
// ostrend-publish is served by nginx; the scripted server stands on the port
// compiled into the program, answers one path of the release by a fault case
// (tests/faults/*.case) the first few times and relays every other request to
// nginx. Each case checks that the run ends within its bound with the exit
// status and message it gives, that the installation is left old or new, file
// by file, and that nothing beside the installation folder changed. Other
// tests send SIGTERM while the server holds the run, and kill nginx in the
// middle of a transfer.
#include <algorithm>
#include <cctype>
#include <compare>
#include <cstdint>
#include <gtest/gtest.h>
#include <initializer_list>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/Fingerprint.h"
#include "tests/support/FaultCase.h"
#include "tests/support/FaultServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/PatcherProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPort.h"
#include "tools/Publish.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::CPatcherProcess;
using testsupport::FaultCase;
using testsupport::FaultReply;
using testsupport::FaultServer;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Short bounds for the program's sessions, so that a held transfer fails in
// about a second and a half instead of a minute or two, and short waits
// between attempts.
const char* kShortLimits =
    "OSTREND_TEST_NET_LIMITS=head=1500,window=1500,retry=1,retrymax=50";
const std::string kLoader = "data/xigncode/xldr_Ostrend_NA_loader_x64.exe";
// A guard against a hung child, not a measure of anything.
constexpr int kGiveUpMs = 60000;

long long MsSince(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Every file under folder: relative path → content.
std::map<std::string, std::string> Tree(const std::string& folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_regular_file()) files[fs::relative(it->path(), folder).string()] = ReadFile(it->path().string());
  }
  return files;
}

class FaultEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"client", "game/install", "config", "state", "runtime"}) {
      fs::create_directories(root / folder);
    }
    // The release: a program, a support library, a file in new folders and an archive.
    Client("data/q5.exe", std::string(30000, 'q') + "the client program");
    Client("data/supportfiles/render.dl-", "render library");
    Client("data/new/deep/readme.txt", "new in this version");
    ASSERT_TRUE(WriteArchive(root / "client/data/script.vek", ArchiveVersion::V07,
                             {{"a.lua", "print('a2')", 0x5f000010, 11, 0, "id-a"},
                              {"b.lua", std::string(5000, 'b'), 0x5f000001, 5000, 0, "id-b"},
                              {"c.lua", "print('c')", 0x5f000002, 10, 0, "id-c"}}));
    // The installation: the previous version of the program and of the archive
    // (merged entry by entry), the loader, and a file beside the installation.
    ASSERT_TRUE(WriteFile(Install("data/q5.exe"), "the old client program"));
    ASSERT_TRUE(WriteArchive(Install("data/script.vek"), ArchiveVersion::V07,
                             {{"a.lua", "print('a1')", 0x5f000000, 11, 0, "id-a"},
                              {"b.lua", std::string(5000, 'b'), 0x5f000001, 5000, 0, "id-b"}}));
    ASSERT_TRUE(WriteFile(Install(kLoader), "#!/bin/sh\ntouch \"$(dirname \"$0\")/launch.record\"\n"));
    ASSERT_EQ(chmod(Install(kLoader).c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(root / "game/beside.txt", "not part of the installation"));
    before = Tree(Install());
  }

  void Client(const std::string& name, const std::string& content) {
    ASSERT_TRUE(WriteFile(root / ("client/" + name), content));
  }
  std::string Install(const std::string& name = "") const { return root / ("game/install/" + name); }

  // Publishes the release under www/ and serves it with nginx (on the
  // program's port when direct, else on a free one behind the scripted server).
  void Publish(bool direct, const std::string& serverConfig = "") {
    const std::string release = root / "www/Ostrend/Patch";
    for (std::vector<std::string> args :
         {std::vector<std::string>{"release", "--key", OSTREND_SOURCE_DIR "/tests/keys/TEST-ONLY-private.pk8.der",
                                   "--packing", "2", "--client", "7", root / "client", release},
          std::vector<std::string>{"patch-path", "http://127.0.0.1/Ostrend/Patch",
                                   root / "www/Ostrend/PatchPath/PatchPath_64.dat"}}) {
      args.insert(args.begin(), "ostrend-publish");
      std::ostringstream out, err;
      fs::create_directories(root / "www/Ostrend/PatchPath");
      ASSERT_EQ(RunPublish(args, out, err, false), 0) << err.str();
    }
    nginx = std::make_unique<testsupport::NginxServer>(root / "www", direct ? testsupport::PatcherPort() : 0, serverConfig);
    ASSERT_TRUE(nginx->Ok()) << nginx->Error();
  }

  std::vector<std::string> Environment(bool shortLimits) const {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 || entry.rfind("XDG_", 0) == 0 ||
          entry.rfind("OSTREND_TEST_NET_LIMITS=", 0) == 0 || entry.rfind("http_proxy=", 0) == 0) {
        continue;
      }
      environment.push_back(entry);
    }
    environment.push_back("XDG_CONFIG_HOME=" + (root / "config"));
    environment.push_back("XDG_STATE_HOME=" + (root / "state"));
    environment.push_back("XDG_RUNTIME_DIR=" + (root / "runtime"));
    if (shortLimits) environment.push_back(kShortLimits);
    return environment;
  }
  // One run of the patcher without a terminal: output collected, SIGTERM on request.
  std::unique_ptr<CPatcherProcess> Start(bool shortLimits = true) {
    CPatcherProcess::Options options;
    options.giveUpMs = kGiveUpMs;
    return std::make_unique<CPatcherProcess>(OSTREND_PATCHER, Install(), Environment(shortLimits), options);
  }

  // Every file of the release is in the installation as released.
  void ExpectNew() {
    for (const char* name : {"data/q5.exe", "data/supportfiles/render.dl-", "data/new/deep/readme.txt"}) {
      EXPECT_TRUE(ReadFile(Install(name)) == ReadFile(root / (std::string("client/") + name))) << name;
    }
    EXPECT_EQ(ComputeFingerprint(Install("data/script.vek"), FingerprintStores{}),
              ComputeFingerprint(root / "www/Ostrend/Patch/data/script.vek", FingerprintStores{}));
  }
  // Each file the installation had is still there, old or new; each file of
  // the release is absent, old or new.
  void ExpectOldOrNew() {
    const auto now = Tree(Install());
    for (const auto& [name, content] : before) {
      const auto found = now.find(name);
      ASSERT_NE(found, now.end()) << name << " is gone";
      const std::string released = ReadFile(root / ("www/Ostrend/Patch/" + name));
      EXPECT_TRUE(found->second == content || found->second == released) << name << " is neither old nor new";
    }
  }
  // Nothing beside the installation folder changed.
  void ExpectNothingOutside() {
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(root / "game")) entries.push_back(entry.path().filename());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"beside.txt", "install"}));
    EXPECT_EQ(ReadFile(root / "game/beside.txt"), "not part of the installation");
    std::vector<std::string> top;
    for (const auto& entry : fs::directory_iterator(root.Path())) top.push_back(entry.path().filename());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"client", "config", "game", "runtime", "state", "www"}));
  }

  testsupport::TempDir root;
  std::unique_ptr<testsupport::NginxServer> nginx;
  std::map<std::string, std::string> before;
};

// The scripted server on the program's port: target's first `times` requests
// get the case's reply, everything else is relayed to nginx.
std::unique_ptr<FaultServer> ScriptedServer(const FaultCase& fault, uint16_t nginxPort, std::atomic<int>& hits) {
  auto server = std::make_unique<FaultServer>(
      [&fault, nginxPort, &hits](const std::string& head) {
        if (FaultServer::PathOf(head) == fault.patcher.target && hits++ < fault.patcher.times) {
          return fault.Reply(testsupport::PatcherPort());
        }
        FaultReply relayed;
        relayed.relayPort = nginxPort;
        return relayed;
      },
      testsupport::PatcherPort());
  return server;
}

class FaultCaseEndToEnd : public FaultEndToEnd, public ::testing::WithParamInterface<std::string> {};

TEST_P(FaultCaseEndToEnd, EndsInTimeWithItsResultAndTheInstallationOldOrNew) {
  FaultCase fault;
  std::string error;
  ASSERT_TRUE(testsupport::LoadFaultCase(GetParam(), fault, error)) << error;
  Publish(false);
  std::atomic<int> hits{0};
  auto server = ScriptedServer(fault, nginx->Port(), hits);
  ASSERT_TRUE(server->Ok());

  auto run = Start();
  const int status = run->Finish();
  const std::string& output = run->Output();
  EXPECT_EQ(status, fault.patcher.exitStatus) << output;
  EXPECT_LE(run->TookMs(), fault.patcher.withinMs) << output;
  EXPECT_GE(hits.load(), 1) << "the fault was never served";
  if (!fault.patcher.message.empty()) {
    EXPECT_NE(output.find("\n" + fault.patcher.message + "\n"), std::string::npos) << output;
  }
  if (status == 0) ExpectNew();
  ExpectOldOrNew();
  ExpectNothingOutside();
}

std::vector<std::string> PatcherCases() {
  std::vector<std::string> cases;
  for (const std::string& file : testsupport::FaultCaseFiles()) {
    FaultCase fault;
    std::string error;
    if (testsupport::LoadFaultCase(file, fault, error) && fault.patcher.present) cases.push_back(file);
  }
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = fs::path(info.param).stem().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultCaseEndToEnd, ::testing::ValuesIn(PatcherCases()), CaseName);

// SIGTERM ends the run within two seconds while the server holds it, with the
// product's own (long) bounds: a reply head that never comes, a whole file
// (one the installation has an older version of, which must stay) and an
// archive's ranges that trickle for ever.
TEST_F(FaultEndToEnd, SigtermEndsTheRunWithinTwoSecondsWhateverTheServerDoes) {
  Publish(false);
  const uint16_t nginxPort = nginx->Port();
  struct Hold {
    std::string path;
    FaultReply reply;
  };
  FaultReply silent;
  silent.script = {{testsupport::FaultStep::Kind::Stall}};
  FaultReply trickle(FaultServer::Reply(200, std::string(100000, 't')));
  trickle.script = {{testsupport::FaultStep::Kind::SendHead}, {testsupport::FaultStep::Kind::Trickle, 1, 1000}};
  // The client program with its signed length, so that the download is taken
  // and held in the middle of its body.
  FaultReply client(FaultServer::Reply(200, ReadFile(root / "www/Ostrend/Patch/data/q5.exe")));
  client.script = trickle.script;
  for (const Hold& hold : {Hold{"/Ostrend/Patch/patchinfo.xml", silent},
                           Hold{"/Ostrend/Patch/data/q5.exe", client},
                           Hold{"/Ostrend/Patch/data/script.vek", trickle}}) {
    SCOPED_TRACE(hold.path);
    std::atomic<int> hits{0};
    FaultServer server(
        [&](const std::string& head) {
          if (FaultServer::PathOf(head) == hold.path) {
            ++hits;
            return hold.reply;
          }
          FaultReply relayed;
          relayed.relayPort = nginxPort;
          return relayed;
        },
        testsupport::PatcherPort());
    ASSERT_TRUE(server.Ok());
    auto run = Start(false);
    for (int waited = 0; hits.load() == 0 && waited < 20000; waited += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(hits.load(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto signalled = Clock::now();
    run->Signal(SIGTERM);
    EXPECT_EQ(run->Finish(), 130) << run->Output();
    EXPECT_LT(MsSince(signalled), 2000) << run->Output();
    if (hold.path.find("q5.exe") != std::string::npos) {
      EXPECT_TRUE(ReadFile(Install("data/q5.exe")) == "the old client program") << "the old program was not kept";
    }
    ExpectOldOrNew();
    ExpectNothingOutside();
  }
}

// nginx killed in the middle of a transfer and started again: the waits
// between attempts outlast it and the run completes, continuing the download
// where it stopped; the next run finds everything up to date.
TEST_F(FaultEndToEnd, NginxKilledMidTransferAndRestarted) {
  ASSERT_TRUE(WriteArchive(root / "client/data/movie.vek", ArchiveVersion::V07,
                           {{"intro.bik", std::string(2 << 20, 'm'), 0x5f000030, 2 << 20, 0, "id-m"}}));
  Publish(true, "location = /Ostrend/Patch/data/movie.vek { limit_rate 256k; }");
  auto run = Start();
  // Until part of the slowly served archive is on disk (beside its target).
  std::error_code ignored;
  const std::string partial = Install("data/movie.vek.part");
  for (int waited = 0; waited < 20000 && fs::file_size(partial, ignored) == static_cast<uintmax_t>(-1);
       waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (int waited = 0; waited < 20000 && fs::file_size(partial, ignored) == 0; waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  nginx->Kill();
  ASSERT_TRUE(nginx->Restart()) << nginx->Error();
  ASSERT_GT(fs::file_size(partial, ignored), 0u);
  EXPECT_EQ(run->Finish(), 0) << run->Output();
  EXPECT_LE(run->TookMs(), 30000);
  ExpectNew();
  ExpectNothingOutside();

  auto again = Start();
  EXPECT_EQ(again->Finish(), 0) << again->Output();
  ExpectNew();
  EXPECT_EQ(ReadFile(Install("data/movie.vek")), ReadFile(root / "www/Ostrend/Patch/data/movie.vek"));
  ExpectNothingOutside();
}

}  // namespace
