// The patch procedure's steps, texts, retries and exits, run against a fake
// front end and fake steps; and the cancel question.
#include <atomic>
#include <cstdint>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/DiskCheck.h"
#include "app/FrontEnd.h"
#include "app/PatchStatus.h"
#include "app/Patcher.h"
#include "app/Procedure.h"
#include "app/TestHooks.h"
#include "archive/FileFingerprint.h"
#include "meta/PatchInfo.h"
#include "net/HttpSession.h"
#include "ostrend/BuildConfig.h"
#include "platform/DiskSpace.h"
#include "platform/NamedMutex.h"
#include "platform/Process.h"
#include "tests/support/TempDir.h"

namespace {

// Drives RunPatchProcedure against a recording front end and configurable fake steps, then checks
// what was shown, closed, counted and launched. CFakeSteps fields act as knobs that a test sets
// before a run, such as attempt thresholds, failure flags and hooks, and as counters it reads
// afterwards. CFakeFrontEnd logs each message call as a short string and answers with a preset
// value. The fixture wires both the status and the patcher to one fake front end and holds the
// single-instance mutex before every run. The pure helpers that size disk space, bound workers,
// build client arguments and map outcomes to exit codes are checked with case tables outside the
// fixture.
const std::string kToken = buildconfig::kLaunchToken;

// Records what the procedure asks of a front end, in order.
class CFakeFrontEnd : public IntFrontEnd {
 public:
  // All three redraw methods bump the same counter, so tests compare how much it grew rather than
  // which bar was drawn.
  void RedrawStatus() override { ++redraws; }
  void RedrawFileBar() override { ++redraws; }
  void RedrawOverallBar() override { ++redraws; }
  void RefreshDirectStart() override {}
  // Each message is logged by kind and by both lines, and the preset answer is returned, which
  // lets a test choose how the cancel question is answered.
  MessageAnswer ShowMessage(const std::wstring& line1, const std::wstring& line2, MessageKind kind) override {
    calls.push_back(kind == MessageKind::Ok ? "show ok" : "show question");
    shown.push_back({line1, line2});
    return answer;
  }
  // Tests read "close-message ok" as the first call to tell whether a run closes an open message
  // before showing its own failure.
  void CloseMessage(MessageAnswer answer) override {
    calls.push_back(answer == MessageAnswer::Ok ? "close-message ok" : "close-message other");
  }
  void RequestClose() override { calls.push_back("request-close"); }

  std::vector<std::string> calls;
  std::vector<std::pair<std::wstring, std::wstring>> shown;
  int redraws = 0;
  MessageAnswer answer = MessageAnswer::Ok;
};

// Steps that succeed unless told otherwise, counting the calls.
class CFakeSteps : public IntPatchSteps {
 public:
  // Holds references to the fixture's patcher and status: BuildWorkList writes into the patcher,
  // and the restart and launch steps read the status's mutex.
  explicit CFakeSteps(CPatcher& patcher, PatchStatus& status) : patcher(patcher), status(status) {}

  // A storedDirectStart of -1 leaves status.directStart untouched, while 0 or 1 sets it as if the
  // preference had been read from stored options.
  void OpenOptions() override {
    if (storedDirectStart >= 0) status.directStart = storedDirectStart != 0;
  }
  void StoreDirectStart(uint32_t value) override { stored.push_back(value); }
  bool OpenSession() override { return sessionOpens; }
  // Attempts are counted from 1, and the call succeeds from attempt patchPathSucceedsAt on: 64
  // gives 63 failures and then a success, while 1000 never succeeds within 64 tries.
  bool FetchPatchPath(const std::string& url) override {
    patchPathUrl = url;
    ++patchPathAttempts;
    return patchPathAttempts >= patchPathSucceedsAt;
  }
  bool FetchPatchInfo() override { return ++patchInfoAttempts >= patchInfoSucceedsAt; }
  // The comma operator counts the reconnect and then returns true, so reconnecting itself never
  // fails.
  bool Reconnect() override { return ++reconnects, true; }
  bool IsSelfUpdateNeeded() override { return selfUpdateNeeded; }
  // Fails until attempt selfUpdateSucceedsAt, then reports 0 and selfUpdateReaches, each followed
  // by the test's hook. Only a transfer that reaches 1.0 with swapWorks clears selfUpdateNeeded,
  // so a later IsSelfUpdateNeeded call answers false only in that case.
  bool SelfUpdate(const ProgressCallback& progress) override {
    ++selfUpdateAttempts;
    if (selfUpdateAttempts < selfUpdateSucceedsAt) return false;
    progress(0.0f);
    if (onSelfUpdateProgress) onSelfUpdateProgress(0.0f);
    progress(selfUpdateReaches);
    if (onSelfUpdateProgress) onSelfUpdateProgress(selfUpdateReaches);
    if (selfUpdateReaches == 1.0f && swapWorks) selfUpdateNeeded = false;
    return true;
  }
  // Captures whether the mutex is still held at the moment of the restart; tests expect it
  // released, so that the restarted patcher can take it.
  bool RestartPatcher(const std::string& commandLine) override {
    mutexHeldAtStart = status.singleInstanceMutex.Held();
    restarted.push_back(commandLine);
    return restartWorks;
  }
  bool CompareLocalFiles(const ProgressCallback& progress) override {
    ++compares;
    if (compareHook) compareHook(progress);
    return compareWorks;
  }
  // Hands the configured list to the patcher and sets workCount from it; tests later see the list
  // emptied while workCount keeps the number.
  void BuildWorkList() override {
    patcher.workList = workList;
    patcher.workCount = static_cast<int32_t>(workList.size());
  }
  // The hook runs before the result is returned, so a test can raise a cancel just as the download
  // finishes.
  bool DownloadPatchFiles(int32_t workerCount, const ProgressCallback&, const ProgressCallback&) override {
    downloadWorkers.push_back(workerCount);
    if (downloadHook) downloadHook();
    return downloadWorks;
  }
  // Records "path|arguments" for exact matching. A launchError of 0 means success, and any other
  // value is what LastError then reports.
  bool LaunchClient(const std::string& clientPath, const std::string& arguments) override {
    mutexHeldAtStart = status.singleInstanceMutex.Held();
    launched.push_back(clientPath + "|" + arguments);
    return launchError == 0;
  }
  uint32_t LastError() override { return launchError; }
  unsigned ProcessorCount() override { return processors; }
  void Wait(uint32_t milliseconds) override { waits.push_back(milliseconds); }
  void AcceptRelease() override { ++acceptedReleases; }
  std::string FileInTheWay() override {
    ++inTheWayAsked;
    return inTheWay;
  }

  CPatcher& patcher;
  PatchStatus& status;
  // -1 means no preference is stored; see OpenOptions.
  int storedDirectStart = -1;
  bool sessionOpens = true;
  // The attempt number at which each fetch or self-update first succeeds; 1 means the first try.
  int patchPathSucceedsAt = 1, patchInfoSucceedsAt = 1, selfUpdateSucceedsAt = 1;
  bool selfUpdateNeeded = false, swapWorks = true, restartWorks = true;
  float selfUpdateReaches = 1.0f;
  bool compareWorks = true, downloadWorks = true;
  std::function<void(const ProgressCallback&)> compareHook;
  std::function<void()> downloadHook;
  ProgressCallback onSelfUpdateProgress;  // called after each progress report
  FingerprintMap workList;
  uint32_t launchError = 0;
  unsigned processors = 8;

  std::string patchPathUrl;
  int patchPathAttempts = 0, patchInfoAttempts = 0, reconnects = 0, selfUpdateAttempts = 0, compares = 0;
  int acceptedReleases = 0;
  std::string inTheWay;  // what FileInTheWay answers
  int inTheWayAsked = 0;
  std::vector<uint32_t> stored, waits;
  std::vector<int32_t> downloadWorkers;
  std::vector<std::string> restarted, launched;
  // Starts true, so a later check for false also shows that a restart or a launch took place.
  bool mutexHeldAtStart = true;
};

class ProcedureTest : public ::testing::Test {
 protected:
  // The static TempDir is created once and shared by every test in the process; both XDG variables
  // point into it so state and runtime files stay out of the user's folders.
  void SetUp() override {
    static testsupport::TempDir state;
    setenv("XDG_STATE_HOME", state.Path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", state.Path().c_str(), 1);
    status.hostWindow = &frontEnd;
    patcher.window = &frontEnd;
    bool exists = false;
    // exists must come back false: the name has to be free, which relies on the previous test's
    // status having let go of it.
    ASSERT_TRUE(status.singleInstanceMutex.Create("ostrend-procedure-test", &exists));
    ASSERT_FALSE(exists);
  }

  // The outcome is kept in a member as well. Several tests call Run twice with the same steps, and
  // the counters keep adding up across those runs.
  PatchOutcome Run() { return outcome = RunPatchProcedure(patcher, status, steps); }

  CFakeFrontEnd frontEnd;
  PatchStatus status;
  CPatcher patcher{"/nowhere", "ostrend-patcher"};
  // Declared after patcher and status because it binds references to both, and members are
  // initialised in declaration order.
  CFakeSteps steps{patcher, status};
  PatchOutcome outcome = PatchOutcome::Running;
};

TEST_F(ProcedureTest, CompletedInstallationStartsTheClientWithTheToken) {
  status.commandLine = "-x";
  EXPECT_EQ(Run(), PatchOutcome::Started);
  EXPECT_EQ(steps.patchPathUrl, std::string("http://") + buildconfig::kDownloadHost +
                                    "/Ostrend/PatchPath/PatchPath_64.dat");
  EXPECT_TRUE(steps.downloadWorkers.empty());  // nothing differs: no download
  EXPECT_EQ(status.StatusText(), L"Patch is completed.");
  EXPECT_EQ(status.fileProgress.load(), 1.0f);
  EXPECT_EQ(status.overallProgress.load(), 1.0f);
  EXPECT_EQ(status.startRequested.load(), 1);
  // With no stored preference, the value written back is 1.
  EXPECT_EQ(steps.stored, std::vector<uint32_t>{1});
  EXPECT_EQ(steps.acceptedReleases, 1);
  // The client path is fixed, and the token is appended after a space to the patcher's own command
  // line "-x".
  EXPECT_EQ(steps.launched, std::vector<std::string>{"data\\q5.exe|-x " + kToken});
  EXPECT_FALSE(steps.mutexHeldAtStart);  // released so that the next start can take it
  EXPECT_TRUE(frontEnd.shown.empty());
  EXPECT_EQ(frontEnd.calls, std::vector<std::string>{"request-close"});
}

TEST_F(ProcedureTest, PatchesTheWorkListWithBoundedWorkersAndKeepsTheUsersPreference) {
  steps.storedDirectStart = 0;
  steps.workList = {{"a.vek", {}}, {"b.txt", {}}, {"c.txt", {}}};
  steps.processors = 4;
  EXPECT_EQ(Run(), PatchOutcome::Started);
  // With 3 files and 4 processors, the bound is min(3, 10, 4 / 2) = 2 workers.
  EXPECT_EQ(steps.downloadWorkers, std::vector<int32_t>{2});
  EXPECT_TRUE(patcher.workList.empty());
  EXPECT_EQ(patcher.workCount, 3);
  EXPECT_EQ(steps.stored, std::vector<uint32_t>{0});  // stored as chosen, client still started
  EXPECT_EQ(steps.launched.size(), 1u);
  EXPECT_EQ(outcome, PatchOutcome::Started);
}

// Free space as a test sets it; false when none is set.
class CFakeDisk : public platform::DiskSpace {
 public:
  // An unset free value of -1 reports failure and leaves *bytes unwritten, which stands for free
  // space that cannot be read.
  bool FreeBytes(const std::string& folder, uint64_t* bytes) override {
    asked.push_back(folder);
    if (free < 0) return false;
    *bytes = static_cast<uint64_t>(free);
    return true;
  }
  int64_t free = -1;
  std::vector<std::string> asked;
};

TEST_F(ProcedureTest, AWorkListThatDoesNotFitIsRefusedBeforePatching) {
  constexpr int64_t kGiB = 1ll << 30;
  FileFingerprint big, other;
  big.size = 1500000000;
  other.size = 1000000000;
  const uint64_t needed = 2500000000u;  // both new, nothing beside an old copy
  struct Case {
    int64_t free;
    bool refused;
  } cases[] = {{kGiB + kGiB / 10 + 1, true},
               {static_cast<int64_t>(needed) - 1, true},
               {static_cast<int64_t>(needed), false},
               {-1, false}};  // free space unknown: patching goes on
  // The cases sit on the boundary: a byte short of the needed amount is refused, exactly the
  // needed amount is accepted, and about 1.1 GiB is refused well below it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free);
    CFakeDisk disk;
    disk.free = c.free;
    platform::ScopedDiskSpace useDisk(disk);
    CFakeFrontEnd shownOn;
    PatchStatus runStatus;
    runStatus.hostWindow = &shownOn;
    CPatcher runPatcher{"/games/ostrend", "ostrend-patcher"};
    CFakeSteps runSteps{runPatcher, runStatus};
    runSteps.workList = {{"data\\a.vek", big}, {"data\\b.ogg", other}};
    const PatchOutcome how = RunPatchProcedure(runPatcher, runStatus, runSteps);
    // Only the install folder is asked about, with a backslash appended to it.
    EXPECT_EQ(disk.asked, std::vector<std::string>{"/games/ostrend\\"});
    if (c.refused) {
      EXPECT_EQ(how, PatchOutcome::Failed);
      EXPECT_TRUE(runSteps.downloadWorkers.empty());
      EXPECT_TRUE(runSteps.launched.empty());
      ASSERT_EQ(shownOn.shown.size(), 1u);
      EXPECT_EQ(shownOn.shown[0].second, L"Please free some space and try again.");
      EXPECT_EQ(shownOn.calls.front(), "close-message ok");
    } else {
      EXPECT_EQ(runSteps.downloadWorkers.size(), 1u);
      EXPECT_EQ(how, PatchOutcome::Started);
    }
  }
  // Repeats the 1.1 GiB case on the fixture to check the first message line in full.
  CFakeDisk disk;
  disk.free = kGiB + kGiB / 10 + 1;
  platform::ScopedDiskSpace useDisk(disk);
  steps.workList = {{"data\\a.vek", big}, {"data\\b.ogg", other}};
  Run();
  ASSERT_EQ(frontEnd.shown.size(), 1u);
  // 2,500,000,000 bytes is about 2.33 units of 2^30 bytes, yet it is shown as 2.4, so the needed
  // figure is rounded up to a tenth. The free figure, 1.1 units plus one byte, is shown as 1.1.
  EXPECT_EQ(frontEnd.shown[0].first, L"Not enough disk space: 2.4 GB needed, 1.1 GB free.");
}

// What a run may take: growth of each file, plus the new copies that stand
// beside their old ones at once (one per worker, the largest first).
TEST(DiskSpaceNeeded, CountsGrowthAndTheCopiesBesideOldOnes) {
  auto print = [](int32_t size) {
    FileFingerprint p;
    p.size = size;
    return p;
  };
  const FingerprintMap work = {{"new.dat", print(100)}, {"grows.vek", print(500)}, {"shrinks.vek", print(300)},
                               {"same.ogg", print(700)}};
  const FingerprintMap local = {{"grows.vek", print(200)}, {"shrinks.vek", print(900)}, {"same.ogg", print(700)},
                                {"untouched.txt", print(5000)}};
  // growth: 100 (new) + 300 (grows) = 400; beside old copies: 700, 500, 300.
  EXPECT_EQ(DiskSpaceNeeded(work, local, {}, 1), 400u + 700u);
  // same.ogg grows by 0 but still counts 700 beside its old copy, and shrinks.vek counts 0 growth
  // (nothing is subtracted) but 300 beside its old copy. The worker count picks how many of 700,
  // 500 and 300 are added, largest first.
  EXPECT_EQ(DiskSpaceNeeded(work, local, {}, 2), 400u + 700u + 500u);
  EXPECT_EQ(DiskSpaceNeeded(work, local, {}, 10), 400u + 700u + 500u + 300u);
  // With no local files there are no old copies, so only growth counts: 100 + 500 + 300 + 700 =
  // 1600.
  EXPECT_EQ(DiskSpaceNeeded(work, {}, {}, 4), 1600u);  // a fresh installation
  EXPECT_EQ(DiskSpaceNeeded({}, local, {}, 4), 0u);
  // A local file fingerprinted as missing (size 0) has no old copy.
  EXPECT_EQ(DiskSpaceNeeded({{"x.vek", print(50)}}, {{"x.vek", print(0)}}, {}, 1), 50u);
}

// What a killed run already wrote towards a file (its partial, or a rebuilt
// archive that the next merge replaces) is not needed again: a large file cut
// short near its end fits in the little space it left.
TEST(DiskSpaceNeeded, CountsOnlyWhatRemainsToBeWritten) {
  auto print = [](int32_t size) {
    FileFingerprint p;
    p.size = size;
    return p;
  };
  const struct Case {
    const char* what;
    int32_t fresh, old;
    uint64_t written;
    uint64_t needed;
  } cases[] = {
      {"new, nothing written", 1500, 0, 0, 1500},
      {"new, cut at 1400", 1500, 0, 1400, 100},
      {"new, complete", 1500, 0, 1500, 0},
      {"replacing, nothing written", 1500, 1500, 0, 1500},
      {"replacing, cut at 1400", 1500, 1500, 1400, 100},
      {"growing, cut at 1400", 1500, 1000, 1400, 100},
      {"growing, cut at 200", 1500, 1000, 200, 300 + 1300},
      {"more written than needed", 100, 0, 5000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FingerprintMap work = {{"big.dat", print(c.fresh)}};
    const FingerprintMap local = {{"big.dat", print(c.old)}};
    // The expectations fit growth reduced by what is written plus the remainder beside an old
    // copy, never below zero. "growing, cut at 200" gives max(0, 1500 − 1000 − 200) = 300 plus
    // 1500 − 200 = 1300. One file makes the worker count of 4 irrelevant.
    EXPECT_EQ(DiskSpaceNeeded(work, local, {{"big.dat", c.written}}, 4), c.needed);
  }
}

TEST(PatchWorkerCount, IsTheWorkCountBoundedByTenAndHalfTheProcessors) {
  struct Case {
    int32_t workCount;
    unsigned processors;
    int32_t expected;
  };
  // The result is min(workCount, 10, processors / 2), raised to at least 1. For example, {50, 1}
  // gives 1 / 2 = 0, raised to 1, and {50, 32} gives 16, capped at 10.
  for (const Case& c : {Case{3, 8, 3}, Case{50, 8, 4}, Case{50, 1, 1}, Case{50, 32, 10}, Case{0, 8, 1},
                        Case{5, 3, 1}}) {
    EXPECT_EQ(PatchWorkerCount(c.workCount, c.processors), c.expected)
        << c.workCount << " files, " << c.processors << " processors";
  }
}

#ifdef OSTREND_TEST_HOOKS
// A test build's benchmark can have a run go by another machine's number of
// processors; anything but a number from 1 to 1024 leaves the reported one.
TEST(TestProcessorCount, IsTheNamedNumberOnlyWhenItIsOne) {
  struct Case {
    const char* named;
    unsigned expected;
  };
  // 2 is the reported count passed in. Unset, empty, out-of-range, signed or partly numeric values
  // all fall back to it.
  for (const Case& c : {Case{nullptr, 2}, Case{"", 2}, Case{"4", 4}, Case{"1", 1}, Case{"1024", 1024}, Case{"0", 2},
                        Case{"1025", 2}, Case{"4x", 2}, Case{"x", 2}, Case{"-4", 2}}) {
    if (c.named) {
      setenv("OSTREND_TEST_PROCESSORS", c.named, 1);
    } else {
      unsetenv("OSTREND_TEST_PROCESSORS");
    }
    EXPECT_EQ(TestProcessorCount(2), c.expected) << (c.named ? c.named : "(unset)");
  }
  unsetenv("OSTREND_TEST_PROCESSORS");
}
#endif

TEST(ClientArguments, EndWithTheTokenWhateverTheCommandLine) {
  EXPECT_EQ(ClientArguments("-x"), "-x " + kToken);
  // Even an empty command line gets the separating space before the token.
  EXPECT_EQ(ClientArguments(""), " " + kToken);
  const std::string longLine(3000, 'a');
  EXPECT_EQ(ClientArguments(longLine), longLine + " " + kToken);
  // Lines that end inside quotes: the token still splits back on its own, and
  // the arguments before it are those of the line.
  struct Case {
    const char* line;
    std::vector<std::string> arguments;
  } cases[] = {
      {R"(-path "C:\Games\")", {"-path", R"(C:\Games")"}},
      {R"(-x "abc)", {"-x", "abc"}},
      {R"(-x "a\\)", {"-x", R"(a\\)"}},
      {R"(-x "a"")", {"-x", R"(a")"}},
      {R"(")", {""}},
      {R"(-path "C:\Games\" -y)", {"-path", R"(C:\Games" -y)"}},
  };
  // The case table covers a backslash before a closing quote, which gives a literal quote and
  // keeps the quote open, and lines that end inside quotes. In each case the token still splits
  // off as the last argument.
  for (const Case& c : cases) {
    std::vector<std::string> split = platform::SplitCommandLine(ClientArguments(c.line));
    ASSERT_FALSE(split.empty()) << c.line;
    EXPECT_EQ(split.back(), kToken) << c.line;
    split.pop_back();
    EXPECT_EQ(split, c.arguments) << c.line;
  }
}

// Each failure: its message, whether an open message is closed first, the
// outcome, and the attempts made.
TEST_F(ProcedureTest, PatchPathFailsSixtyFourTimesAboutAnEighthOfASecondApart) {
  // 1000 is never reached within 64 attempts, so the path fetch fails throughout.
  steps.patchPathSucceedsAt = 1000;
  EXPECT_EQ(Run(), PatchOutcome::Failed);
  EXPECT_EQ(steps.patchPathAttempts, 64);
  // 63 pauses of 128 ms, one between each pair of attempts and none after the last.
  EXPECT_EQ(steps.waits, std::vector<uint32_t>(63, 128));
  EXPECT_EQ(frontEnd.calls, (std::vector<std::string>{"close-message ok", "show ok", "request-close"}));
  ASSERT_EQ(frontEnd.shown.size(), 1u);
  EXPECT_EQ(frontEnd.shown[0].first, L"Unable to download from the file path");
  EXPECT_EQ(frontEnd.shown[0].second, L"Please try again.");
  EXPECT_EQ(outcome, PatchOutcome::Failed);
  EXPECT_EQ(steps.patchInfoAttempts, 0);
}

TEST_F(ProcedureTest, PatchInfoFailsSixtyFourTimesWithAReconnectAndAPauseAfterEach) {
  steps.patchInfoSucceedsAt = 1000;
  EXPECT_EQ(Run(), PatchOutcome::Failed);
  EXPECT_EQ(steps.patchInfoAttempts, 64);
  // A reconnect follows every failed info fetch, including the last one, while pauses follow only
  // the first 63.
  EXPECT_EQ(steps.reconnects, 64);
  // A pause after each reconnect but the last, so that the attempts outlast a
  // short outage.
  EXPECT_EQ(steps.waits, std::vector<uint32_t>(63, 128));
  ASSERT_EQ(frontEnd.shown.size(), 1u);
  EXPECT_EQ(frontEnd.shown[0].first, L"Unable to download the file version");
  EXPECT_EQ(frontEnd.shown[0].second, L"Unable to download the file version");
  EXPECT_EQ(frontEnd.calls.front(), "close-message ok");
}

// The self-update's transfer is shown in bytes of the listed file while it
// runs, and as over once the attempts end.
TEST_F(ProcedureTest, SelfUpdateShowsItsBytesForTheRate) {
  // The key matches the CPatcher's second constructor argument, so the self-update's byte total is
  // read from this entry.
  patcher.patchInfo.files["ostrend-patcher"].size = 1000;
  steps.selfUpdateNeeded = true;
  steps.selfUpdateReaches = 0.5f;
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  std::vector<int> transferring;
  const ProgressCallback watch = [&](float) {
    seen.push_back({status.transferDone.load(), status.transferTotal.load()});
    transferring.push_back(status.transferring.load());
    return true;
  };
  steps.onSelfUpdateProgress = watch;
  Run();
  // A progress of 0.5 of the 1000 listed bytes shows as 500 done. Because the transfer stops at
  // 0.5, the self-update does not complete.
  EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 1000}, {500, 1000}}));
  EXPECT_EQ(transferring, (std::vector<int>{1, 1}));
  EXPECT_EQ(status.transferring.load(), 0);
}

TEST_F(ProcedureTest, LateSuccessesGoOn) {
  steps.patchPathSucceedsAt = 64;
  steps.patchInfoSucceedsAt = 64;
  EXPECT_EQ(Run(), PatchOutcome::Started);
  // 63 failures each for the path and the info fetch give 126 pauses, and the info fetch that
  // succeeds is followed by no reconnect.
  EXPECT_EQ(steps.waits.size(), 126u);
  EXPECT_EQ(steps.reconnects, 63);
  EXPECT_EQ(outcome, PatchOutcome::Started);
}

TEST_F(ProcedureTest, SessionAndLaunchFailuresShowTheirMessageWithoutClosingAnOpenOne) {
  steps.sessionOpens = false;
  EXPECT_EQ(Run(), PatchOutcome::Failed);
  // Unlike the retried fetches, a session failure shows its message without closing a message
  // first, and no path fetch is tried.
  EXPECT_EQ(frontEnd.calls, (std::vector<std::string>{"show ok", "request-close"}));
  EXPECT_EQ(frontEnd.shown[0].first, L"Unable to connect to the patch server");
  EXPECT_EQ(frontEnd.shown[0].second, L"Please try again.");
  EXPECT_EQ(steps.patchPathAttempts, 0);

  CFakeFrontEnd second;
  // Only the host window is switched while patcher.window stays on the first front end, and the
  // messages that follow reach the second one.
  status.hostWindow = &second;
  steps.sessionOpens = true;
  steps.launchError = 2;  // the loader is missing
  EXPECT_EQ(Run(), PatchOutcome::Failed);
  EXPECT_EQ(second.calls, (std::vector<std::string>{"show ok", "request-close"}));
  EXPECT_EQ(second.shown[0].first, L"Closing the program");
  // The launch error number is appended to the second line in parentheses.
  EXPECT_EQ(second.shown[0].second, L"Please try again after 30 seconds.\n(2)");
  EXPECT_EQ(outcome, PatchOutcome::Failed);
}

TEST_F(ProcedureTest, ComparisonFailsWithItsMessageButACancelEndsSilently) {
  steps.compareWorks = false;
  EXPECT_EQ(Run(), PatchOutcome::Failed);
  ASSERT_EQ(frontEnd.shown.size(), 1u);
  EXPECT_EQ(frontEnd.shown[0].first, L"Unable to compare the versions");
  EXPECT_EQ(frontEnd.shown[0].second, L"Please try again.");

  CFakeFrontEnd second;
  status.hostWindow = &second;
  // cancelRequested is set before the run while compareWorks is still false, yet the run ends
  // Cancelled with nothing shown and no launch.
  patcher.cancelRequested = true;
  EXPECT_EQ(Run(), PatchOutcome::Cancelled);
  EXPECT_TRUE(second.shown.empty());
  EXPECT_EQ(outcome, PatchOutcome::Cancelled);
  EXPECT_TRUE(steps.launched.empty());
}

TEST_F(ProcedureTest, CancelDuringPatchPathAttemptsClosesAtTheNextFailedAttempt) {
  struct Canceller : CFakeSteps {
    using CFakeSteps::CFakeSteps;
    bool FetchPatchPath(const std::string& url) override {
      // patchPathAttempts is still 2 when the third call starts, so the cancel is raised during
      // the third attempt, which then fails.
      if (patchPathAttempts == 2) patcher.cancelRequested = true;
      return CFakeSteps::FetchPatchPath(url);
    }
  } cancelling{patcher, status};
  cancelling.patchPathSucceedsAt = 1000;
  outcome = RunPatchProcedure(patcher, status, cancelling);
  // No fourth attempt follows: the failed attempt after the cancel ends the run.
  EXPECT_EQ(cancelling.patchPathAttempts, 3);
  EXPECT_TRUE(frontEnd.shown.empty());
  EXPECT_EQ(frontEnd.calls, std::vector<std::string>{"request-close"});
  EXPECT_EQ(outcome, PatchOutcome::Cancelled);
}

TEST_F(ProcedureTest, DownloadThatEndsEarlyClosesWithoutAMessageOfItsOwn) {
  steps.workList = {{"a.txt", {}}};
  // A failed download stores no preference and launches nothing.
  steps.downloadWorks = false;  // the scheduler has shown which file failed
  EXPECT_EQ(Run(), PatchOutcome::Failed);
  EXPECT_TRUE(frontEnd.shown.empty());
  EXPECT_TRUE(steps.launched.empty());
  EXPECT_TRUE(steps.stored.empty());
  EXPECT_EQ(outcome, PatchOutcome::Failed);

  steps.downloadWorks = true;
  steps.downloadHook = [&] { patcher.cancelRequested = true; };  // confirmed while the last file finished
  EXPECT_EQ(Run(), PatchOutcome::Cancelled);
  EXPECT_NE(status.StatusText(), L"Patch is completed.");
  EXPECT_EQ(steps.acceptedReleases, 0);  // neither a failed nor a cancelled run accepts the release
  // The first run stored nothing, so this single entry comes from the cancelled run.
  EXPECT_EQ(steps.stored.size(), 1u);  // the preference is still stored
  EXPECT_TRUE(steps.launched.empty());
  EXPECT_EQ(outcome, PatchOutcome::Cancelled);
}

TEST_F(ProcedureTest, SelfUpdateStoresDirectStartAndRestartsWithTheCommandLine) {
  steps.storedDirectStart = 0;
  steps.selfUpdateNeeded = true;
  steps.selfUpdateSucceedsAt = 3;
  // The quotes inside the command line must reach the restart unchanged.
  status.commandLine = "-x \"a b\"";
  EXPECT_EQ(Run(), PatchOutcome::Started);
  EXPECT_EQ(status.StatusText(), L"FILE : ostrend.exe");
  EXPECT_EQ(status.overallProgress.load(), 1.0f);
  // Two failed self-update attempts, each followed by a 128 ms pause, before the third succeeds.
  EXPECT_EQ(steps.waits, (std::vector<uint32_t>{128, 128}));
  // The stored preference of 0 is overridden: after a self-update, direct start is set on and
  // stored as 1.
  EXPECT_EQ(status.directStart.load(), 1);
  EXPECT_EQ(steps.stored, std::vector<uint32_t>{1});
  EXPECT_EQ(steps.restarted, std::vector<std::string>{"-x \"a b\""});
  EXPECT_FALSE(steps.mutexHeldAtStart);
  EXPECT_EQ(steps.compares, 0);
  EXPECT_EQ(steps.acceptedReleases, 0);  // the restarted patcher accepts the release when it completes
  EXPECT_TRUE(steps.launched.empty());
  EXPECT_TRUE(frontEnd.shown.empty());
}

TEST_F(ProcedureTest, SelfUpdateEndings) {
  struct Case {
    const char* what;
    int succeedsAt;
    float reaches;
    bool swapWorks, restartWorks;
    const wchar_t* message;  // null: none
    bool restarts;
  };
  // Every ending fails the run. Only a self-update that stops part way shows no message, and only
  // a failed restart has actually attempted a restart.
  const Case cases[] = {
      {"64 failed attempts", 1000, 1.0f, true, true, L"Unable to download patch file", false},
      {"transfer broke off", 1, 0.5f, true, true, nullptr, false},
      {"running patcher not parked", 1, 1.0f, false, true, L"Unable to download patch file", false},
      {"restart failed", 1, 1.0f, true, false, L"Unable to download patch file", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CFakeFrontEnd front;
    status.hostWindow = &front;
    // Fresh steps and a fresh front end for each case, while the patcher and status are shared by
    // all of them.
    CFakeSteps s{patcher, status};
    s.selfUpdateNeeded = true;
    s.selfUpdateSucceedsAt = c.succeedsAt;
    s.selfUpdateReaches = c.reaches;
    s.swapWorks = c.swapWorks;
    s.restartWorks = c.restartWorks;
    EXPECT_EQ(RunPatchProcedure(patcher, status, s), PatchOutcome::Failed);
    EXPECT_EQ(s.restarted.size(), c.restarts ? 1u : 0u);
    EXPECT_EQ(s.compares, 0);
    EXPECT_TRUE(s.launched.empty());
    if (c.message) {
      ASSERT_EQ(front.shown.size(), 1u);
      EXPECT_EQ(front.shown[0].first, c.message);
      EXPECT_EQ(front.shown[0].second, L"Please try again.");
      EXPECT_EQ(front.calls.front(), "close-message ok");
    } else {
      EXPECT_TRUE(front.shown.empty());
    }
    EXPECT_EQ(front.calls.back(), "request-close");
  }
}

// A file the patcher did not write where it must put a partial of its own
// ends the run with a message naming it, before anything is written.
TEST_F(ProcedureTest, AFileThePatcherDidNotWriteInItsWayEndsTheRunNamingIt) {
  steps.workList = {{"data\\a.bin", {}}};
  // Any non-empty answer from FileInTheWay is treated as a foreign file; it is asked about once,
  // before any download starts.
  steps.inTheWay = "data\\a.bin.part";
  EXPECT_EQ(Run(), PatchOutcome::Failed);
  EXPECT_EQ(steps.inTheWayAsked, 1);
  EXPECT_TRUE(steps.downloadWorkers.empty());
  EXPECT_TRUE(steps.launched.empty());
  ASSERT_EQ(frontEnd.shown.size(), 1u);
  EXPECT_EQ(frontEnd.shown[0].first, L"data\\a.bin.part is in the way: the patcher did not write it.");
  EXPECT_EQ(frontEnd.shown[0].second, L"Please move or delete it, then try again.");
}

TEST_F(ProcedureTest, CompareProgressRedrawsOnlyWhenTheWholePercentChanges) {
  std::vector<bool> answers;
  int redrawsBefore = 0;
  steps.compareHook = [&](const ProgressCallback& progress) {
    redrawsBefore = frontEnd.redraws;
    // Whole percents are 0, 0, 1, 1 and 50. Starting from 0, only the changes at 0.011 and 0.5
    // redraw, and each redraw touches three parts of the front end.
    for (float x : {0.001f, 0.009f, 0.011f, 0.019f, 0.5f}) answers.push_back(progress(x));
    EXPECT_EQ(frontEnd.redraws - redrawsBefore, 2 * 3);  // at 1 % and at 50 %
    EXPECT_EQ(status.overallProgress.load(), 0.5f);
    patcher.cancelRequested = true;
    // Once a cancel is requested, the progress callback answers false so the comparison stops.
    answers.push_back(progress(0.7f));
  };
  Run();
  EXPECT_EQ(answers, (std::vector<bool>{true, true, true, true, true, false}));
}

TEST_F(ProcedureTest, CancelQuestionCancelsOnlyWhenConfirmed) {
  frontEnd.answer = MessageAnswer::Cancel;
  // A Cancel answer to the question leaves both flags unset.
  AskToCancel(patcher, status, frontEnd);
  EXPECT_EQ(patcher.cancelRequested.load(), 0);
  EXPECT_EQ(status.abortTransfers.load(), 0);
  // Any open message is closed with Ok before the question is shown.
  EXPECT_EQ(frontEnd.calls, (std::vector<std::string>{"close-message ok", "show question"}));
  EXPECT_EQ(frontEnd.shown[0].first, L"Do you want to cancel ");
  EXPECT_EQ(frontEnd.shown[0].second, L"downloading patches and running Ostrend?");

  frontEnd.answer = MessageAnswer::Ok;
  AskToCancel(patcher, status, frontEnd);
  // Confirming sets both the procedure's cancel flag and the transfers' abort flag.
  EXPECT_EQ(patcher.cancelRequested.load(), 1);
  EXPECT_EQ(status.abortTransfers.load(), 1);
}

TEST(ExitStatus, FollowsHowTheRunEnded) {
  EXPECT_EQ(ExitStatusFor(PatchOutcome::Started), 0);
  EXPECT_EQ(ExitStatusFor(PatchOutcome::Failed), 1);
  // A cancelled run exits with 130, and a run that never finished (Running) exits with 1, the same
  // as a failure.
  EXPECT_EQ(ExitStatusFor(PatchOutcome::Cancelled), 130);
  EXPECT_EQ(ExitStatusFor(PatchOutcome::Running), 1);
}

}  // namespace
