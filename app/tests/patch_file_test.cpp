// CPatcher::PatchFile against nginx, and the patch-file worker's retries against
// the fault server.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/tests/PatchFixture.h"
#include "archive/Sha1.h"
#include "archive/TableCipher.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "tests/support/FaultServer.h"
#include "tests/support/FileReplies.h"
#include "tests/support/NginxServer.h"
#include "workers/PatchFileThread.h"

namespace {

using patchtest::PatchFixture;
using testsupport::ReadFile;
using testsupport::WriteFile;

std::string Data(int seed, size_t size = 5000) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 13 + seed * 101 + i / 251) & 0xFF);
  return data;
}

std::vector<ArchiveItem> Items(std::initializer_list<int> seeds) {
  std::vector<ArchiveItem> items;
  int k = 0;
  for (int seed : seeds) {
    ArchiveItem item;
    item.name = "entry" + std::to_string(k++);
    item.data = Data(seed);
    item.fileTime = static_cast<uint32_t>(seed);
    item.size = static_cast<int32_t>(item.data.size());
    items.push_back(item);
  }
  return items;
}

std::string DigestText(const std::string& content) {
  CSHA1 hasher;
  hasher.Update(content.data(), static_cast<uint32_t>(content.size()));
  hasher.Final();
  std::string report;
  hasher.Report(&report, CSHA1::ReportHex, true);
  return report;
}

uint32_t InvalidMark(const std::string& name) {
  uint32_t mark = 0;
  invalidMarksKey.ReadDword(name, &mark);
  return mark;
}

class PatchFileTest : public PatchFixture {
 protected:
  void SetUp() override {
    PatchFixture::SetUp();
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();
    ASSERT_TRUE(session.Open("OSTREND_PATCHER"));
    ASSERT_TRUE(session.Connect("127.0.0.1", nginx.Port()));
  }
  bool Patch(const std::string& name) { return patcher.PatchFile(name, session, nullptr); }
  size_t RangeRequests() {
    size_t count = 0;
    for (const auto& request : nginx.Requests()) {
      count += request.range != "-" && !patchtest::IsArchiveHeadRange(request.range);
    }
    return count;
  }

  testsupport::NginxServer nginx{dir / "www"};
  KHttpSession session;
};

TEST_F(PatchFileTest, PlainFilesAreDownloadedWholeAndChecked) {
  PublishFile("data\\sub\\deep\\new.dat", Data(1));  // two missing folders
  PublishFile("readme.txt", "new text");
  ASSERT_TRUE(WriteFile(Local("readme.txt"), "old text, longer than the new one"));
  ASSERT_TRUE(platform::Fs().SetReadOnly(Local("readme.txt"), true));
  for (const char* name : {"data\\sub\\deep\\new.dat", "readme.txt"}) {
    EXPECT_TRUE(Patch(name)) << name;
    EXPECT_EQ(ReadFile(Local(name)), ReadFile(Served(name))) << name;
  }

  // The served file does not match what the work list expects.
  PublishFile("wrong.dat", "served");
  patcher.workList["wrong.dat"].checksum ^= 1;
  EXPECT_FALSE(Patch("wrong.dat"));
  EXPECT_FALSE(platform::FileExists(Local("wrong.dat")));
  // A name that is not in the work list is not even requested.
  const size_t before = nginx.Requests(3).size();
  EXPECT_FALSE(Patch("unlisted.dat"));
  EXPECT_EQ(nginx.Requests().size(), before);
}

TEST_F(PatchFileTest, OnlyLowerCaseMediaExtensionsAreCached) {
  struct Case {
    const char* name;
    bool cached;
  } cases[] = {{"music\\theme.ogg", true}, {"music\\intro.avi", true}, {"music\\loud.OGG", false},
               {"music\\notes.txt", false}};
  for (const Case& c : cases) {
    PublishFile(c.name, Data(3, 700));
    ASSERT_TRUE(Patch(c.name)) << c.name;
    uint32_t length = 0, low = 0, high = 0, checksum = 0;
    EXPECT_EQ(ReadCheckedEntry(Local(c.name), &length, &low, &high, &checksum), c.cached) << c.name;
    if (c.cached) {
      platform::FileInfo info;
      ASSERT_TRUE(platform::Fs().Stat(Local(c.name), &info));
      EXPECT_EQ(length, 700u);
      EXPECT_EQ(checksum, patcher.workList[c.name].checksum);
      EXPECT_EQ(uint64_t(high) << 32 | low, info.lastWrite);
    }
  }
}

TEST_F(PatchFileTest, DigestsAreCheckedForFilesInFolders) {
  const CQ5SimpleEncryption scrambler;
  struct Case {
    const char* name;
    std::string digest;  // as the check list gives it (before scrambling)
    bool patched;
  } cases[] = {
      {"data\\right.dat", DigestText(Data(5)), true},
      {"data\\wrong.dat", std::string(40, '0'), false},
      {"data\\empty.dat", "", true},
      {"top.dat", std::string(40, '0'), true},  // directly in the folder: not looked up
  };
  for (const Case& c : cases) {
    PublishFile(c.name, Data(5));
    const std::string base = platform::BaseName(c.name);
    patcher.patchInfo.digests[base] = c.digest.empty() ? "" : scrambler.Encode(c.digest);
  }
  for (const Case& c : cases) {
    EXPECT_EQ(Patch(c.name), c.patched) << c.name;
    EXPECT_EQ(platform::FileExists(Local(c.name)), c.patched) << c.name;
  }
}

TEST_F(PatchFileTest, ArchivesAreMergedOrDownloadedWhole) {
  ASSERT_TRUE(platform::CreateFolders(Local("data")));
  ASSERT_TRUE(WriteArchive(Local("data\\a.vek"), ArchiveVersion::V07, Items({1, 2, 3, 4})));
  const std::string a = PublishArchive("data\\a.vek", ArchiveVersion::V07, Items({1, 9, 3, 4}));
  ASSERT_TRUE(invalidMarksKey.WriteDword("a.vek", 1, false));
  ASSERT_TRUE(Patch("data\\a.vek"));
  EXPECT_EQ(ReadFile(Local("data\\a.vek")), a);
  EXPECT_EQ(RangeRequests(), 1u);
  EXPECT_EQ(InvalidMark("a.vek"), 0u);

  // A local archive that does not open is replaced by a whole download.
  ASSERT_TRUE(WriteFile(Local("data\\b.vek"), "not an archive"));
  const std::string b = PublishArchive("data\\b.vek", ArchiveVersion::V05, Items({1, 2}));
  ASSERT_TRUE(invalidMarksKey.WriteDword("b.vek", 1, false));
  ASSERT_TRUE(Patch("data\\b.vek"));
  EXPECT_EQ(ReadFile(Local("data\\b.vek")), b);
  EXPECT_EQ(RangeRequests(), 1u);
  EXPECT_EQ(InvalidMark("b.vek"), 0u);

  // The rebuilt table does not carry the checksum the patch info expects.
  ASSERT_TRUE(WriteArchive(Local("data\\c.vek"), ArchiveVersion::V06, Items({1, 2})));
  PublishArchive("data\\c.vek", ArchiveVersion::V06, Items({1, 5}));
  patcher.patchInfo.files["data\\c.vek"].checksum ^= 1;
  EXPECT_FALSE(Patch("data\\c.vek"));
  EXPECT_FALSE(platform::FileExists(Local("data\\c.vek")));
}

// Runs worker on one job as the scheduler would (watchdog included) until the
// worker is idle again or has ended; false after ten seconds.
bool RunJob(CPatchFileThread& worker, const std::string& name, uint32_t size) {
  worker.AssignJob(name, size);
  for (int waited = 0; waited < 10000; waited += 5) {
    if (!worker.running.load() || worker.jobState.load() != JobAssigned) return true;
    worker.CheckStall();
    platform::SleepMs(5);
  }
  return false;
}

class WorkerTest : public PatchFixture {
 protected:
  void TearDown() override {
    for (auto& worker : workers) {
      worker->Stop();
      while (worker->running.load()) platform::SleepMs(2);
      patcher.UnregisterWorker(worker.get());
    }
    PatchFixture::TearDown();
  }
  CPatchFileThread& AddWorker(uint16_t port, uint32_t stallMs = 60000) {
    workers.push_back(std::make_unique<CPatchFileThread>(stallMs));
    CPatchFileThread& worker = *workers.back();
    worker.patcher = &patcher;
    worker.OpenSession("OSTREND_PATCHER", "127.0.0.1", port);
    worker.Start();
    patcher.RegisterWorker(&worker);
    return worker;
  }
  std::vector<std::unique_ptr<CPatchFileThread>> workers;
};

TEST_F(WorkerTest, StalledRangeReadIsEndedByTheWatchdogAndRetried) {
  ASSERT_TRUE(WriteArchive(Local("a.vek"), ArchiveVersion::V07, Items({1, 2, 3})));
  const std::string bytes = PublishArchive("a.vek", ArchiveVersion::V07, Items({1, 7, 3}));
  std::atomic<int> ranges{0};
  testsupport::FaultServer server([&](const std::string& head) {
    testsupport::FaultReply reply = patchtest::ServeFile(head, bytes);
    int64_t first = 0, last = 0;
    if (patchtest::RequestedRange(head, &first, &last) && !patchtest::IsArchiveHeadRange(first) &&
        ++ranges == 1) {
      reply.sendLimit = reply.bytes.size() - 2000;
      reply.end = testsupport::FaultReply::End::Stall;
    }
    return reply;
  });
  ASSERT_TRUE(server.Ok());
  CPatchFileThread& worker = AddWorker(server.Port(), 300);
  ASSERT_TRUE(RunJob(worker, "a.vek", static_cast<uint32_t>(bytes.size())));
  EXPECT_EQ(worker.jobState.load(), JobIdle);
  EXPECT_EQ(worker.doneBytes.load(), bytes.size());
  EXPECT_EQ(ReadFile(Local("a.vek")), bytes);
  // Header and table reads, the stalled range, then (the failed merge having
  // removed the archive) the whole file.
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(ranges.load(), 1);
}

TEST_F(WorkerTest, BodyCutShortIsRetried) {
  PublishFile("data\\a.dat", Data(4, 20000));
  const std::string content = ReadFile(Served("data\\a.dat"));
  std::atomic<int> calls{0};
  testsupport::FaultServer server([&](const std::string& head) {
    testsupport::FaultReply reply = patchtest::ServeFile(head, content);
    if (++calls == 1) {
      reply.sendLimit = reply.bytes.size() / 2;
      reply.end = testsupport::FaultReply::End::Close;
    }
    return reply;
  });
  ASSERT_TRUE(server.Ok());
  CPatchFileThread& worker = AddWorker(server.Port());
  ASSERT_TRUE(RunJob(worker, "data\\a.dat", 20000));
  EXPECT_EQ(worker.jobState.load(), JobIdle);
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(ReadFile(Local("data\\a.dat")), content);
}

TEST_F(WorkerTest, GivesUpAfterElevenAttemptsAndStopsEveryWorker) {
  testsupport::NginxServer nginx(dir / "www");
  ASSERT_TRUE(nginx.Ok()) << nginx.Error();
  PublishFile("gone.dat", "listed, then taken off the server");
  ASSERT_TRUE(platform::DeleteFileForced(Served("gone.dat")));
  CPatchFileThread& idle = AddWorker(nginx.Port());
  CPatchFileThread& failing = AddWorker(nginx.Port());
  ASSERT_TRUE(RunJob(failing, "gone.dat", 10));
  for (int waited = 0; (idle.running.load() || failing.running.load()) && waited < 5000; waited += 2) {
    platform::SleepMs(2);
  }
  EXPECT_EQ(failing.running.load(), 0);
  EXPECT_EQ(failing.failed.load(), 1);
  EXPECT_EQ(failing.failedName, "gone.dat");
  EXPECT_EQ(failing.jobState.load(), JobDone);
  EXPECT_EQ(idle.running.load(), 0);  // stopped through the registry
  EXPECT_EQ(idle.failed.load(), 0);
  EXPECT_EQ(nginx.Requests(11).size(), 11u);
}

TEST_F(WorkerTest, WithoutPatcherAnAssignedJobWaits) {
  CPatchFileThread worker;
  worker.Start();
  worker.AssignJob("anything.dat", 1);
  platform::SleepMs(50);
  EXPECT_EQ(worker.running.load(), 1);
  EXPECT_EQ(worker.jobState.load(), JobAssigned);
  worker.jobState = JobDone;
  for (int waited = 0; worker.running.load() && waited < 5000; waited += 2) platform::SleepMs(2);
  EXPECT_EQ(worker.running.load(), 0);
}

}  // namespace
