// The checksum worker on real files.
#include <atomic>
#include <cstdint>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "archive/FileFingerprint.h"
#include "archive/Fingerprint.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "tests/support/GateFileSystem.h"
#include "tests/support/TempDir.h"
#include "workers/CheckSumThread.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

bool WaitFor(const std::function<bool()>& condition) {
  for (int waited = 0; waited < 5000; waited += 2) {
    if (condition()) return true;
    platform::SleepMs(2);
  }
  return false;
}

bool WaitUntilEnded(const CCheckSumThread& worker) {
  return WaitFor([&] { return worker.running.load(std::memory_order_acquire) == 0; });
}

std::vector<std::string> Names(const FingerprintMap& results) {
  std::vector<std::string> names;
  for (const auto& entry : results) names.push_back(entry.first);
  return names;
}

class CheckSumThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.dat", "b.dat", "c.dat", "d.dat"}) ASSERT_TRUE(WriteFile(dir / name, name));
  }
  // A worker over a.dat .. d.dat with weights 1, 2, 4, 8.
  void FillFourFiles(CCheckSumThread& worker) {
    worker.names = {"a.dat", "b.dat", "c.dat", "d.dat"};
    worker.weights = {1, 2, 4, 8};
    worker.baseFolder = dir.Path() + "/";
  }
  TempDir dir;
};

TEST_F(CheckSumThreadTest, FingerprintsExistingFilesAndWeighsEveryName) {
  ASSERT_TRUE(WriteFile(dir / "sub/x.dat", "abc"));
  CCheckSumThread worker;
  // Windows-form names below a base folder given with "\"; a folder counts as existing.
  worker.names = {"sub\\x.dat", "missing.dat", "sub\\x.dat", "sub", "a.dat"};
  worker.weights = {10, 20, 30, 40, 0xFFFFFFF0u};
  worker.baseFolder = dir.Path() + "\\";
  worker.Start();
  ASSERT_TRUE(WaitUntilEnded(worker));

  EXPECT_EQ(Names(worker.results), (std::vector<std::string>{"a.dat", "sub", "sub\\x.dat"}));
  FileFingerprint abc;
  abc.checksum = 0x024d0127;  // Adler-32 of "abc"
  abc.size = 3;
  EXPECT_EQ(worker.results["sub\\x.dat"], abc);
  EXPECT_EQ(worker.progress.load(), 100ull + 0xFFFFFFF0u);  // 64-bit, no wrap
}

TEST_F(CheckSumThreadTest, EmptyListEndsAtOnce) {
  CCheckSumThread worker;
  worker.baseFolder = dir.Path() + "/";
  worker.Start();
  ASSERT_TRUE(WaitUntilEnded(worker));
  EXPECT_TRUE(worker.results.empty());
  EXPECT_EQ(worker.progress.load(), 0u);
}

TEST_F(CheckSumThreadTest, PauseParksBeforeTheNextFileAndResumeContinuesThere) {
  CGateFileSystem gate("b.dat");
  platform::ScopedFileSystem scoped(gate);
  CCheckSumThread worker;
  FillFourFiles(worker);
  worker.Start();
  ASSERT_TRUE(gate.WaitUntilHeld());
  worker.Pause();
  gate.Release();

  // b.dat, already under way, is finished; c.dat is not begun.
  ASSERT_TRUE(WaitFor([&] { return worker.progress.load() == 3; }));
  platform::SleepMs(30);
  EXPECT_EQ(worker.progress.load(), 3u);
  EXPECT_EQ(worker.running.load(), 1);

  worker.Resume();
  ASSERT_TRUE(WaitUntilEnded(worker));
  EXPECT_EQ(worker.progress.load(), 15u);
  EXPECT_EQ(Names(worker.results), (std::vector<std::string>{"a.dat", "b.dat", "c.dat", "d.dat"}));
}

TEST_F(CheckSumThreadTest, StopEndsAParkedWorkerAndResumeDoesNotRevive) {
  CCheckSumThread worker;
  FillFourFiles(worker);
  worker.Pause();
  worker.Start();
  platform::SleepMs(20);
  EXPECT_EQ(worker.running.load(), 1);
  worker.Stop();
  worker.Resume();
  ASSERT_TRUE(WaitUntilEnded(worker));
  EXPECT_TRUE(worker.results.empty());
  EXPECT_EQ(worker.progress.load(), 0u);
}

TEST_F(CheckSumThreadTest, StopDuringAFileRecordsThatFileThenEnds) {
  CGateFileSystem gate("b.dat");
  platform::ScopedFileSystem scoped(gate);
  CCheckSumThread worker;
  FillFourFiles(worker);
  worker.Start();
  ASSERT_TRUE(gate.WaitUntilHeld());
  worker.Stop();
  gate.Release();
  ASSERT_TRUE(WaitUntilEnded(worker));
  EXPECT_EQ(Names(worker.results), (std::vector<std::string>{"a.dat", "b.dat"}));
  EXPECT_EQ(worker.results["b.dat"], ComputeFingerprint(dir / "b.dat", FingerprintStores{}));
  EXPECT_EQ(worker.progress.load(), 3u);
}

#ifndef _WIN32
// A named pipe at a listed name (planted, or left by some tool) is not a file
// the worker can read: it counts as unreadable, and the worker goes on at once
// instead of waiting for a writer that never comes (a wait that neither a
// stop nor a cancel could end).
TEST_F(CheckSumThreadTest, ANamedPipeAtAListedNameIsNeverWaitedOn) {
  const std::vector<std::string> pipes = {dir / "pipe.dat", dir / "pipe.vek"};
  for (const std::string& pipe : pipes) ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0) << pipe;
  CCheckSumThread worker;
  worker.names = {"pipe.dat", "pipe.vek", "a.dat"};
  worker.weights = {1, 2, 4};
  worker.baseFolder = dir.Path() + "/";
  worker.Start();
  EXPECT_TRUE(WaitUntilEnded(worker)) << "waiting on a named pipe";
  // A worker caught in an open is let go, so that the test ends either way.
  while (worker.running.load(std::memory_order_acquire) != 0) {
    for (const std::string& pipe : pipes) {
      const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    platform::SleepMs(2);
  }
  EXPECT_EQ(Names(worker.results), (std::vector<std::string>{"a.dat", "pipe.dat", "pipe.vek"}));
  EXPECT_EQ(worker.results["pipe.dat"], FileFingerprint{}) << "unreadable: checksum 0";
  EXPECT_EQ(worker.results["pipe.vek"].invalid, 1);
  EXPECT_EQ(worker.results["a.dat"], ComputeFingerprint(dir / "a.dat", FingerprintStores{}));
  EXPECT_EQ(worker.progress.load(), 7u);
}
#endif  // Windows has no named pipes in a folder.

}  // namespace
