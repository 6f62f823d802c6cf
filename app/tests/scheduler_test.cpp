// DownloadPatchFiles against nginx on the configured HTTP port, with a front end
// that records what the scheduler shows.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/FrontEnd.h"
#include "app/PatchFiles.h"
#include "app/PatchOptions.h"
#include "app/PatchStatus.h"
#include "app/Patcher.h"
#include "app/Procedure.h"
#include "app/TransferRate.h"
#include "app/tests/PatchFixture.h"
#include "archive/FileFingerprint.h"
#include "net/HttpSession.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "platform/FileNames.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/GateFileSystem.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"
#include "workers/CommitBatch.h"
#include "workers/PatchFileThread.h"
#include "tests/support/TestPort.h"
#include "tests/support/TestSettings.h"
#include "workers/Scheduler.h"
#include "workers/ThreadControl.h"
#include "workers/WorkerRegistry.h"

namespace {

using patchtest::PatchFixture;

class RecordingFrontEnd : public IntFrontEnd {
 public:
  void RedrawStatus() override { statusLines.push_back(Status().StatusText()); }
  void RedrawFileBar() override {}
  void RedrawOverallBar() override {}
  void RefreshDirectStart() override {}
  MessageAnswer ShowMessage(const std::wstring& line1, const std::wstring& line2, MessageKind kind) override {
    messages.push_back({line1, line2});
    EXPECT_EQ(kind, MessageKind::Ok);
    return MessageAnswer::Ok;
  }
  void CloseMessage(MessageAnswer) override {}
  void RequestClose() override {}

  std::vector<std::wstring> statusLines;
  std::vector<std::pair<std::wstring, std::wstring>> messages;
};

class SchedulerTest : public PatchFixture {
 protected:
  void SetUp() override {
    OSTREND_SKIP_WITHOUT_TEST_SETTINGS(testsupport::kNeedsLoopbackHost);
    PatchFixture::SetUp();
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();
    patcher.patchHost = "127.0.0.1";
    patcher.window = &frontEnd;
    Status().hostWindow = &frontEnd;
  }
  void TearDown() override {
    Status().hostWindow = nullptr;
    Status().abortTransfers = false;
    EXPECT_TRUE(patcher.workers.Empty());
    PatchFixture::TearDown();
  }
  bool Run(int32_t workers, const ProgressCallback& file = nullptr) {
    return DownloadPatchFiles(patcher, Status(), workers,
                              [this](float x) {
                                overall.push_back(x);
                                if (onOverall) onOverall(x);
                                return true;
                              },
                              file, makeWorker);
  }
  // The logged request paths, waiting for at least atLeast of them.
  std::vector<std::string> Uris(size_t atLeast = 0) {
    std::vector<std::string> uris;
    for (const auto& request : nginx.Requests(atLeast)) uris.push_back(request.uri);
    return uris;
  }

  // A file named "..._<N>kps..." is sent at N KiB/s (after a first second's
  // worth at once, as nginx does).
  testsupport::NginxServer nginx{dir / "www", testsupport::PatcherPort(),
                                 "location ~ \"_(?<kps>[0-9]+)kps\" { set $limit_rate ${kps}k; }\n"};
  RecordingFrontEnd frontEnd;
  std::vector<float> overall;
  std::function<void(float)> onOverall;
  PatchWorkerFactory makeWorker;
};

// A worker whose thread the system would not create.
class CUnstartableWorker : public CPatchFileThread {
 protected:
  bool LaunchThread(std::function<void()>) override { return false; }
};

// Workers that wait only a moment between attempts.
std::unique_ptr<CPatchFileThread> QuickRetryWorker() {
  auto worker = std::make_unique<CPatchFileThread>();
  worker->retryWaits = {1, 2};
  return worker;
}

TEST_F(SchedulerTest, OneWorkerPatchesTheJobsInNameOrder) {
  PublishFile("c.dat", std::string(300, 'c'));
  PublishFile("a.dat", std::string(100, 'a'));
  PublishFile("b\\x.dat", std::string(200, 'b'));
  int fileCalls = 0;
  ASSERT_TRUE(Run(1, [&](float) { return ++fileCalls > 0; }));
  EXPECT_EQ(Uris(), (std::vector<std::string>{"/patch/a.dat", "/patch/b/x.dat", "/patch/c.dat"}));
  EXPECT_EQ(overall, (std::vector<float>{0.0f, 100.0f / 600, 300.0f / 600, 1.0f}));
  EXPECT_EQ(frontEnd.statusLines,
            (std::vector<std::wstring>{L"FILE : a.dat/", L"FILE : b\\x.dat/", L"FILE : c.dat/", L"FILE : "}));
  EXPECT_GT(fileCalls, 0);
  EXPECT_TRUE(frontEnd.messages.empty());
}

// Files downloaded where nothing was wait in a batch and go in place together:
// none is renamed before its own bytes are flushed, and a file whose flush or
// rename fails in the batch is attempted again on its own and put in place.
TEST_F(SchedulerTest, BatchedFilesAreFlushedBeforeTheyAreRenamed) {
  constexpr int kFiles = 12;
  std::vector<std::string> names;
  for (int k = 0; k < kFiles; ++k) {
    names.push_back("data\\f" + std::to_string(k) + ".dat");
    PublishFile(names.back(), std::string(3000 + static_cast<size_t>(k), static_cast<char>('a' + k)));
  }
  struct Case {
    const char* what;
    int failMove, failFlush;
    int moves;  // the failed one counted
  };
  for (const Case& c : {Case{"no fault", 0, 0, kFiles}, Case{"the third rename fails", 3, 0, kFiles + 1},
                        Case{"the fifth flush fails", 0, 5, kFiles}}) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : names) ASSERT_TRUE(platform::DeleteFileForced(Local(name)));
    testsupport::FaultFileSystem disk;
    disk.FailNthMove(c.failMove);
    disk.FailNthFlush(c.failFlush);
    {
      platform::ScopedFileSystem scoped(disk);
      ASSERT_TRUE(Run(1));
    }
    EXPECT_EQ(disk.MovedBeforeFlush(), std::vector<std::string>{});
    EXPECT_EQ(disk.MoveCalls(), c.moves);
    EXPECT_GE(disk.FlushCalls(), kFiles);
    for (const std::string& name : names) EXPECT_EQ(testsupport::ReadFile(Local(name)), testsupport::ReadFile(Served(name))) << name;
  }
}

// A batch is flushed while the worker takes its next file: the worker does
// not wait for the disk before it downloads again, and the batch still goes
// in place once its flush has ended.
TEST_F(SchedulerTest, TheNextFileComesWhileABatchIsFlushed) {
  // Large enough to make its batch due at once.
  const std::string big(CCommitBatch::kMaxBytes, 'b');
  PublishFile("a_big.dat", big);
  PublishFile("b_small.dat", "small");
  // The batch's flush opens the finished partial for writing; that opening waits.
  CGateFileSystem gate("a_big.dat" + std::string(platform::kPartialSuffix), platform::OpenMode::ReadWrite);
  bool fetchedWhileHeld = false;
  std::string seen;
  {
    platform::ScopedFileSystem scoped(gate);
    std::thread releaser([&] {
      if (gate.WaitUntilHeld()) {
        // Up to 20 s for the second request, on a busy machine.
        std::vector<std::string> uris;
        for (int look = 0; look < 4 && uris.size() < 2; ++look) uris = Uris(2);
        for (const std::string& uri : uris) seen += uri + " ";
        fetchedWhileHeld = uris.size() == 2 && uris[1] == "/patch/b_small.dat";
      }
      gate.Release();
    });
    const bool done = Run(1);
    releaser.join();
    ASSERT_TRUE(done);
  }
  EXPECT_TRUE(fetchedWhileHeld) << "the worker waited for the flush; requests while it was held: " << seen;
  EXPECT_EQ(testsupport::ReadFile(Local("a_big.dat")), big);
  EXPECT_EQ(testsupport::ReadFile(Local("b_small.dat")), "small");
}

TEST_F(SchedulerTest, SpareWorkersAreToldToFinish) {
  PublishFile("only.dat", "x");
  PublishFile("empty.dat", "");  // finishing it changes no sum
  ASSERT_TRUE(Run(3));
  ASSERT_FALSE(frontEnd.statusLines.empty());
  EXPECT_EQ(frontEnd.statusLines.front(), L"FILE : empty.dat/only.dat/");
  EXPECT_EQ(frontEnd.statusLines.back(), L"FILE : ");
  EXPECT_EQ(overall, (std::vector<float>{0.0f, 1.0f}));

  frontEnd.statusLines.clear();
  overall.clear();
  patcher.workList.clear();
  ASSERT_TRUE(Run(2));
  EXPECT_EQ(frontEnd.statusLines, (std::vector<std::wstring>{L"FILE : "}));
  EXPECT_EQ(overall, (std::vector<float>{0.0f}));
}

TEST_F(SchedulerTest, AGivenUpJobEndsTheRunWithAMessageNamingIt) {
  makeWorker = QuickRetryWorker;
  for (int k = 0; k < 6; ++k) PublishFile("data\\f" + std::to_string(k) + ".dat", std::string(50000, 'f'));
  PublishFile("data\\gone.dat", "removed from the server");
  ASSERT_TRUE(platform::DeleteFileForced(Served("data\\gone.dat")));
  EXPECT_FALSE(Run(2));
  ASSERT_EQ(frontEnd.messages.size(), 1u);
  EXPECT_EQ(frontEnd.messages[0].first, L"data\\gone.dat Unable to download patch file");
  EXPECT_EQ(frontEnd.messages[0].second, L"Please try again.");
  size_t gone = 0;
  for (const std::string& uri : Uris(6 + 11)) gone += uri == "/patch/data/gone.dat";
  EXPECT_EQ(gone, 11u);
}

TEST_F(SchedulerTest, CancelEndsTheRunWithoutAMessage) {
  for (int k = 0; k < 5; ++k) PublishFile("f" + std::to_string(k) + ".dat", std::string(1000, 'f'));
  onOverall = [&](float x) {
    if (x > 0.0f) CancelPatching(patcher, Status());
  };
  EXPECT_FALSE(Run(1));
  EXPECT_TRUE(frontEnd.messages.empty());
  EXPECT_LT(Uris().size(), 5u);
  EXPECT_EQ(patcher.cancelRequested.load(), 1);
}

// The abort flag of the run reaches every worker's transfers: while it is set,
// each attempt breaks off and the worker gives up on its file.
TEST_F(SchedulerTest, AbortFlagEndsEveryWorkersTransfers) {
  PublishFile("a.dat", std::string(100000, 'a'));
  PublishFile("b.dat", std::string(100000, 'b'));
  Status().abortTransfers = true;
  EXPECT_FALSE(Run(2));
  ASSERT_EQ(frontEnd.messages.size(), 1u);
  EXPECT_NE(frontEnd.messages[0].first.find(L"Unable to download patch file"), std::wstring::npos);
  EXPECT_FALSE(platform::FileExists(Local("a.dat")));
  EXPECT_FALSE(platform::FileExists(Local("b.dat")));
}

// Work that was never handed out, or handed out and never finished, is never
// reported as done: when no worker thread starts, and when the workers are
// stopped without a cancel.
TEST_F(SchedulerTest, WorkLeftUndoneIsAFailure) {
  PublishFile("a.dat", "first");
  PublishFile("b.dat", "second");
  makeWorker = [] { return std::make_unique<CUnstartableWorker>(); };
  EXPECT_FALSE(Run(2));
  EXPECT_EQ(frontEnd.messages,
            (std::vector<std::pair<std::wstring, std::wstring>>{{L"a.dat Unable to download patch file", L"Please try again."}}));
  EXPECT_TRUE(Uris().empty());

  // One worker that cannot start leaves its share to the other.
  frontEnd.messages.clear();
  int made = 0;
  makeWorker = [&]() -> std::unique_ptr<CPatchFileThread> {
    if (made++ == 0) return std::make_unique<CUnstartableWorker>();
    return std::make_unique<CPatchFileThread>();
  };
  EXPECT_TRUE(Run(2));
  EXPECT_TRUE(frontEnd.messages.empty());
  EXPECT_EQ(testsupport::ReadFile(Local("b.dat")), "second");

  // Stopped without a cancel after the first file, while the second (gone from
  // the server) is between attempts: the second is not done.
  makeWorker = nullptr;
  platform::DeleteFileForced(Local("a.dat"));
  platform::DeleteFileForced(Local("b.dat"));
  platform::DeleteFileForced(Served("b.dat"));
  onOverall = [&](float x) {
    if (x > 0.0f) patcher.StopAllWorkers();
  };
  EXPECT_FALSE(Run(1));
  EXPECT_EQ(testsupport::ReadFile(Local("a.dat")), "first");
  EXPECT_FALSE(platform::FileExists(Local("b.dat")));
  EXPECT_EQ(patcher.cancelRequested.load(), 0);
}

// Stands in for a worker: records whether the cancel was already visible when
// it was told to stop.
class CStopWitness : public IntThreadControl {
 public:
  CStopWitness(const CPatcher& patcher, const PatchStatus& status) : patcher(patcher), status(status) {}
  void Start() override {}
  void Pause() override {}
  void Resume() override {}
  void Stop() override {
    ++stops;
    flagsRaisedFirst = patcher.cancelRequested.load() && status.abortTransfers.load();
  }
  int stops = 0;
  bool flagsRaisedFirst = false;

 private:
  const CPatcher& patcher;
  const PatchStatus& status;
};

// An owner that sees its workers end must already see the cancel, or it takes
// the stop for the end of the work; so every cancel raises the flags first.
TEST_F(SchedulerTest, CancelRaisesTheFlagsBeforeItStopsTheWorkers) {
  class CConfirming : public RecordingFrontEnd {
   public:
    MessageAnswer ShowMessage(const std::wstring&, const std::wstring&, MessageKind) override {
      return MessageAnswer::Ok;
    }
  } confirming;
  struct Path {
    const char* name;
    std::function<void()> cancel;
  } paths[] = {{"CancelPatching", [&] { CancelPatching(patcher, Status()); }},
               {"AskToCancel", [&] { AskToCancel(patcher, Status(), confirming); }}};
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    patcher.cancelRequested = false;
    Status().abortTransfers = false;
    CStopWitness witness(patcher, Status());
    patcher.RegisterWorker(&witness);
    path.cancel();
    patcher.UnregisterWorker(&witness);
    EXPECT_EQ(witness.stops, 1);
    EXPECT_TRUE(witness.flagsRaisedFirst);
  }
  patcher.cancelRequested = false;
}

// The bytes shown for the rate count the part of a file under way, only grow,
// and reach the whole run's size; the transfer is over when the run is.
TEST_F(SchedulerTest, BytesUnderWayAreShownWhileAFileIsTransferred) {
  PublishFile("a.dat", std::string(1000, 'a'));
  PublishFile("b_512kps.dat", std::string(1 << 20, 'b'));
  const uint64_t total = 1000 + (1 << 20);
  std::vector<uint64_t> seen;
  ASSERT_TRUE(Run(1, [&](float) {
    EXPECT_EQ(Status().transferring.load(), 1);
    EXPECT_EQ(Status().transferTotal.load(), total);
    seen.push_back(Status().transferDone.load());
    // Slow enough for the scheduler to look several times per file.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
  }));
  ASSERT_FALSE(seen.empty());
  bool underWay = false;
  for (size_t i = 0; i < seen.size(); ++i) {
    if (i > 0) {
      EXPECT_GE(seen[i], seen[i - 1]);
    }
    underWay |= seen[i] > 1000 && seen[i] < total;
  }
  EXPECT_TRUE(underWay) << "only finished files were counted";
  EXPECT_EQ(Status().transferDone.load(), total);
  EXPECT_EQ(Status().transferring.load(), 0);
}

// On a slow link the front ends' figures follow the bytes as they arrive:
// sampled as the window and the terminal do (every 250 ms), the rate is there
// from the first second on, never leaves again while the file comes, and
// stays within 15 % of the link's rate; the amount shown grows with it.
TEST_F(SchedulerTest, TheRateFollowsASlowLinkFromTheFirstSecond) {
  struct CLink {
    int kibPerSecond;
    int seconds;
  };
  for (const CLink link : {CLink{16, 5}, CLink{32, 4}, CLink{256, 4}}) {
    SCOPED_TRACE(link.kibPerSecond);
    const std::string name = "slow_" + std::to_string(link.kibPerSecond) + "kps.dat";
    // nginx sends the first second's worth at once: the file lasts seconds + 1.
    const size_t size = static_cast<size_t>(link.kibPerSecond) * 1024 * (link.seconds + 1);
    patcher.workList.clear();
    PublishFile(name, std::string(size, 'r'));
    std::atomic<bool> ended{false};
    struct CSeen {
      uint32_t ms;
      bool hasRate;
      double rate;
      std::string text;
    };
    std::vector<CSeen> seen;
    std::thread sampler([&] {
      CTransferEstimate estimate;
      // Time counts from the first bytes, not the run's start nor the
      // transfer's: what comes before them (the comparison, the connection)
      // takes longer on a busy machine.
      std::optional<uint32_t> start;
      while (!ended.load()) {
        if (Status().transferring.load() && Status().transferDone.load() > 0) {
          const uint32_t now = platform::TickCount();
          if (!start) start = now;
          estimate.Add(Status().transferDone.load(), Status().transferTotal.load(), now, Status().transferAtMs.load());
          double rate = 0.0;
          const bool hasRate = estimate.Rate(&rate);
          seen.push_back(CSeen{now - *start, hasRate, rate, TransferText(estimate)});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
    });
    const bool done = Run(1);
    ended = true;
    sampler.join();
    ASSERT_TRUE(done);
    const double truth = link.kibPerSecond * 1024.0;
    bool shown = false;
    int checked = 0;
    for (const CSeen& sample : seen) {
      // From the first second on, until the last second's bytes are in.
      if (sample.ms < 1300 || sample.ms > static_cast<uint32_t>(link.seconds * 1000 - 300)) continue;
      ++checked;
      EXPECT_TRUE(sample.hasRate) << "no rate at " << sample.ms << " ms: " << sample.text;
      if (!sample.hasRate) continue;
      shown = true;
      EXPECT_NEAR(sample.rate, truth, truth * 0.15) << "at " << sample.ms << " ms: " << sample.text;
      EXPECT_NE(sample.text.find(" of "), std::string::npos) << sample.text;
    }
    EXPECT_GE(checked, 4);
    EXPECT_TRUE(shown);
  }
}

// The patch object, except that another program holds the files for which
// held answers true, as the system would say of them on Windows.
class CHeldFiles : public IntPatchTarget {
 public:
  CHeldFiles(CPatcher& patcher, std::function<bool(const std::string&)> held)
      : patcher(patcher), held(std::move(held)) {}
  bool PatchFile(std::string name, KHttpSession& session, ProgressCallback progress, std::string* why) override {
    ++attempts[name];
    return patcher.PatchFile(name, session, progress, why);
  }
  void StopAllWorkers() override { patcher.StopAllWorkers(); }
  bool IsHeldByAnotherProgram(const std::string& name) override { return held(name); }
  void AttemptFailed(const std::string& name, int32_t attempt, bool givenUp, const std::string& why) override {
    failed.push_back(name + " " + std::to_string(attempt) + (givenUp ? " given up: " : ": ") + why);
  }

  std::map<std::string, int> attempts;  // the one worker's thread only
  std::vector<std::string> failed;      // what AttemptFailed heard, likewise

 private:
  CPatcher& patcher;
  const std::function<bool(const std::string&)> held;
};

class CRecordingView : public IntSchedulerView {
 public:
  void ShowStatusLine(const std::wstring&) override {}
  void ShowFailure(const std::wstring& line1, const std::wstring& line2) override { failures.push_back({line1, line2}); }
  std::vector<std::pair<std::wstring, std::wstring>> failures;
};

// No attempt can replace a file that the running game holds: the run ends
// after a few quick failed ones, with a message that names the file and asks
// to close the game, instead of trying again for half a minute.
TEST_F(SchedulerTest, AFileHeldByAnotherProgramEndsTheRunAtOnceNamingIt) {
  PublishFile("data\\a.dat", "first");
  PublishFile("data\\q5.exe", "the new client");
  // What the game holds fails here (on Linux nothing can be held) because the
  // server has lost it.
  ASSERT_TRUE(platform::DeleteFileForced(Served("data\\q5.exe")));
  CHeldFiles target(patcher, [](const std::string& name) { return name == "data\\q5.exe"; });
  CRecordingView view;
  const PatchRun run{target, view, patcher.workers, patcher.workList, patcher.patchHost, patcher.cancelRequested,
                     &Status().abortTransfers, QuickRetryWorker};
  std::string why;
  EXPECT_FALSE(DownloadPatchFiles(run, 1, nullptr, nullptr, &why));
  EXPECT_EQ(target.attempts["data\\q5.exe"], kHeldFileAttempts);
  EXPECT_EQ(view.failures, (std::vector<std::pair<std::wstring, std::wstring>>{
                               {L"data\\q5.exe is in use by another program", L"Please close the game and try again."}}));
  // Every attempt is heard with its reason, the last as given up; the run's
  // reason names the file, the request and the server's answer.
  const std::string request = "GET " + patcher.patchPath + "data/q5.exe: HTTP status 404";
  ASSERT_EQ(target.failed.size(), size_t(kHeldFileAttempts));
  for (size_t i = 0; i < target.failed.size(); ++i) {
    const bool last = i + 1 == target.failed.size();
    EXPECT_EQ(target.failed[i], "data\\q5.exe " + std::to_string(i + 1) + (last ? " given up: " : ": ") + request +
                                    "; the file is held by another program");
  }
  EXPECT_EQ(why, "data\\q5.exe: given up: " + request + "; the file is held by another program");
  EXPECT_EQ(testsupport::ReadFile(Local("data\\a.dat")), "first");
}

// A moment's hold (a virus scanner reading the file just written) is not the
// game's: the next attempt patches the file.
TEST_F(SchedulerTest, AMomentsHoldIsWaitedOut) {
  PublishFile("data\\q5.exe", "the new client");
  ASSERT_TRUE(platform::Fs().Move(Served("data\\q5.exe"), Served("data\\q5.exe.away"), true));
  int checks = 0;
  CHeldFiles target(patcher, [&](const std::string&) {
    // Held at the first look only; meanwhile the server has it again.
    if (++checks == 1) return platform::Fs().Move(Served("data\\q5.exe.away"), Served("data\\q5.exe"), true);
    return false;
  });
  CRecordingView view;
  const PatchRun run{target, view, patcher.workers, patcher.workList, patcher.patchHost, patcher.cancelRequested,
                     &Status().abortTransfers, QuickRetryWorker};
  EXPECT_TRUE(DownloadPatchFiles(run, 1, nullptr, nullptr));
  EXPECT_EQ(target.attempts["data\\q5.exe"], 2);
  EXPECT_TRUE(view.failures.empty());
  EXPECT_EQ(testsupport::ReadFile(Local("data\\q5.exe")), "the new client");
}

TEST(SchedulerTexts, FailureLineIsCutToTheMessageBuffer) {
  EXPECT_EQ(PatchFailureLine("a\\b.dat"), L"a\\b.dat Unable to download patch file");
  EXPECT_EQ(PatchFailureLine(std::string(300, 'n')).size(), 255u);
  EXPECT_EQ(HeldFileLine(std::string(300, 'n')).size(), 255u);
  EXPECT_EQ(PatchStatusLine({"", "x", "", "y\\z"}), L"FILE : x/y\\z/");
}

}  // namespace

namespace {

// A limit on the download rate holds for all the workers together: over ten
// seconds the bytes that arrive stay within 10 % of it, and the rate text
// says so.
TEST_F(SchedulerTest, ALimitedRunKeepsToTheLimitWithAllItsWorkers) {
  constexpr uint64_t kLimit = 256 * 1024;
  setenv(kLimitRateVariable, "256K", 1);
  const std::string part(1600 * 1024, 'l');
  PublishFile("limited_1.dat", part);
  PublishFile("limited_2.dat", part);
  std::atomic<bool> ended{false};
  std::vector<std::pair<uint32_t, uint64_t>> seen;  // when, bytes
  std::string text;
  std::thread sampler([&] {
    CTransferEstimate estimate;
    while (!ended.load()) {
      if (Status().transferring.load()) {
        const uint32_t now = platform::TickCount();
        seen.emplace_back(now, Status().transferDone.load());
        estimate.Add(Status().transferDone.load(), Status().transferTotal.load(), now, Status().transferAtMs.load());
        text = TransferText(estimate, Status().transferLimit.load());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const bool done = Run(2);
  ended = true;
  sampler.join();
  unsetenv(kLimitRateVariable);
  ASSERT_TRUE(done);
  EXPECT_EQ(Status().transferLimit.load(), kLimit);
  EXPECT_NE(text.find("limited to 256 KB/s"), std::string::npos) << text;
  // Ten seconds from the first second on.
  ASSERT_GE(seen.size(), 2u);
  const uint32_t start = seen.front().first + 1000;
  const auto at = [&](uint32_t when) {
    for (const auto& sample : seen) {
      if (static_cast<int32_t>(sample.first - when) >= 0) return sample;
    }
    return seen.back();
  };
  const auto from = at(start), to = at(start + 10000);
  ASSERT_GE(to.first - from.first, 9900u) << "the run ended before ten seconds had passed";
  const double rate = static_cast<double>(to.second - from.second) * 1000.0 / (to.first - from.first);
  EXPECT_NEAR(rate, static_cast<double>(kLimit), kLimit * 0.10);
}

}  // namespace

namespace {

// The player's pause: for its whole length the run sends no request and takes
// in no byte; the bounds of the reads (a rate floor and a stall watchdog of
// 1.5 s, against a pause of three) do not count it; once it ends the run
// goes on where it was and completes, every file fetched with one request.
TEST_F(SchedulerTest, APausedRunSendsNothingAndTakesNothingThenCompletes) {
  const std::vector<std::string> names = {"pause_1_64kps.dat", "pause_2_64kps.dat", "pause_3_64kps.dat"};
  for (const std::string& name : names) PublishFile(name, std::string(160 * 1024, name[6]));
  makeWorker = [] {
    KHttpSession::Limits limits = KHttpSession::DefaultLimits();
    limits.stallMs = 1500;
    limits.floorWindowMs = 1500;
    limits.floorBytes = 4 * 1024;
    auto worker = std::make_unique<CPatchFileThread>(limits);
    worker->retryWaits = {1, 2};
    return worker;
  };
  bool done = false;
  Status().transferDone = 0;
  std::atomic<bool> ended{false};
  std::thread run([&] {
    done = Run(1);
    ended = true;
  });
  while (Status().transferDone.load() == 0 && !ended.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(ended.load()) << "the run ended before any byte arrived";
  SetPaused(patcher, Status(), true);
  // What was on its way when the pause began has settled.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const uint64_t bytesAtPause = Status().transferDone.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  EXPECT_EQ(Status().transferDone.load(), bytesAtPause) << "bytes were taken in while paused";
  EXPECT_LT(bytesAtPause, 160 * 1024u);
  // nginx logs a request once it has sent the reply into the connection: the
  // first file's may be there (the system's buffers hold it whole), but no
  // other request went out.
  const std::vector<std::string> during = Uris();
  EXPECT_LE(during.size(), 1u);
  for (const std::string& uri : during) EXPECT_EQ(uri, "/patch/" + names[0]) << "a request was sent while paused";
  SetPaused(patcher, Status(), false);
  run.join();
  EXPECT_TRUE(done);
  EXPECT_TRUE(frontEnd.messages.empty());
  std::vector<std::string> expected;
  for (const std::string& name : names) expected.push_back("/patch/" + name);
  EXPECT_EQ(Uris(names.size()), expected);
  for (const auto& request : nginx.Requests()) EXPECT_EQ(request.range, "-") << request.uri;
  for (const std::string& name : names) {
    EXPECT_EQ(testsupport::ReadFile(Local(name)), std::string(160 * 1024, name[6])) << name;
  }
}

}  // namespace

namespace {

// A pause under a rate limit saves up no allowance: in the second after it the
// run takes in no more than the limit allows any second.
TEST_F(SchedulerTest, APauseUnderALimitSavesUpNoAllowance) {
  constexpr uint64_t kLimit = 256 * 1024;
  setenv(kLimitRateVariable, "256K", 1);
  PublishFile("saved.dat", std::string(1536 * 1024, 's'));
  Status().transferDone = 0;
  std::atomic<bool> ended{false};
  bool done = false;
  std::thread run([&] {
    done = Run(1);
    ended = true;
  });
  while (Status().transferDone.load() < kLimit && !ended.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  SetPaused(patcher, Status(), true);
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  const uint64_t atResume = Status().transferDone.load();
  SetPaused(patcher, Status(), false);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const uint64_t afterASecond = Status().transferDone.load();
  run.join();
  unsetenv(kLimitRateVariable);
  EXPECT_TRUE(done);
  // A second's worth and the eighth of a second that may come at once, with
  // room for the sampling; two seconds saved up would bring twice as much.
  EXPECT_LT(afterASecond - atResume, kLimit * 3 / 2) << "after the pause the limit let more through";
  EXPECT_GT(afterASecond - atResume, kLimit / 2);
}

}  // namespace
