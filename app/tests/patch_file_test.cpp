// CPatcher::PatchFile against nginx, and the patch-file worker's retries against
// the fault server.
#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <initializer_list>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/PatchOptions.h"
#include "app/Patcher.h"
#include "app/tests/PatchFixture.h"
#include "archive/ArchiveFormat.h"
#include "archive/FileFingerprint.h"
#include "archive/Fingerprint.h"
#include "archive/ArchiveFormat.h"
#include "archive/MassFile.h"
#include "archive/Merge.h"
#include "net/TransferMeter.h"
#include "archive/Sha1.h"
#include "archive/StrongDigest.h"
#include "meta/Manifest.h"
#include "meta/PatchInfo.h"
#include "net/HttpSession.h"
#include "platform/FileSystem.h"
#include "platform/RegistryKey.h"
#include "tests/support/ForeignTable.h"
#include "tests/support/FaultFileSystem.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "tests/support/FaultServer.h"
#include "tests/support/FileReplies.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"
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
  bool Patch(const std::string& name) { return patcher.PatchFile(name, session, nullptr, nullptr); }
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
    EXPECT_EQ(ReadCheckedEntry(cacheMarksKey.Handle(), Local(c.name), &length, &low, &high, &checksum), c.cached)
        << c.name;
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

}

// A server table that the signed patch info does not vouch for is refused,
// and the local archive stays as it was: before anything is fetched or
// written when the table lists another length or entry count; with another
// checksum the archive is downloaded whole instead, which fails its check. With the release's strong digests, the
// unsigned check list cannot veto a rebuilt archive.
TEST_F(PatchFileTest, ATableTheReleaseDoesNotVouchForLeavesTheLocalArchive) {
  ASSERT_TRUE(platform::CreateFolders(Local("data")));
  struct Case {
    const char* what;
    void (*alter)(FileFingerprint& expected);
    size_t entryRanges;  // range requests for entries that the merge made
  } cases[] = {
      {"another checksum", [](FileFingerprint& e) { e.checksum ^= 1; }, 0},
      {"a longer archive", [](FileFingerprint& e) { e.size -= 4096; }, 0},
      {"more entries", [](FileFingerprint& e) { e.checksumCount -= 1; }, 0},
  };
  for (const Case& c : cases) {
    const std::string old = ComposeArchive(ArchiveVersion::V06, Items({1, 2}));
    ASSERT_TRUE(WriteFile(Local("data\\c.vek"), old));
    PublishArchive("data\\c.vek", ArchiveVersion::V06, Items({1, 5}));
    c.alter(patcher.workList["data\\c.vek"]);
    c.alter(patcher.patchInfo.files["data\\c.vek"]);
    const size_t before = RangeRequests();
    EXPECT_FALSE(Patch("data\\c.vek")) << c.what;
    EXPECT_EQ(ReadFile(Local("data\\c.vek")), old) << c.what;
    EXPECT_FALSE(platform::FileExists(MergeTemporaryPath(Local("data\\c.vek")))) << c.what;
    EXPECT_EQ(RangeRequests() - before, c.entryRanges) << c.what;
  }

  const CQ5SimpleEncryption scrambler;
  ASSERT_TRUE(WriteArchive(Local("data\\d.vek"), ArchiveVersion::V06, Items({1, 2})));
  const std::string d = PublishArchive("data\\d.vek", ArchiveVersion::V06, Items({1, 6}));
  patcher.patchInfo.digests["d.vek"] = scrambler.Encode(std::string(40, '0'));
  patcher.manifest.present = true;
  ASSERT_TRUE(FileSha256(Served("data\\d.vek"), &patcher.manifest.digests["data\\d.vek"]));
  ASSERT_TRUE(Patch("data\\d.vek"));
  EXPECT_EQ(ReadFile(Local("data\\d.vek")), d);
}

// Local entries whose bytes differ from the server's yet match their Adler-32
// make a rebuilt archive that only the strong digest can tell apart. The
// digest is judged before the rename: the local archive is never replaced by
// such a file, and the archive is downloaded whole in the same attempt.
TEST_F(PatchFileTest, ARebuiltArchiveTheDigestRefusesIsDownloadedWholeInstead) {
  ASSERT_TRUE(platform::CreateFolders(Local("data")));
  const CQ5SimpleEncryption scrambler;
  for (const bool signedRelease : {false, true}) {
    SCOPED_TRACE(signedRelease ? "with the manifest's SHA-256" : "with the check list's SHA-1");
    std::vector<ArchiveItem> forged = Items({1, 2});
    // +1, -1 at one place and -1, +1 at another leave both Adler-32 sums as they were.
    std::string& bytes = forged[0].data;
    bytes[100] = static_cast<char>(bytes[100] + 1), bytes[101] = static_cast<char>(bytes[101] - 1);
    bytes[300] = static_cast<char>(bytes[300] - 1), bytes[301] = static_cast<char>(bytes[301] + 1);
    ASSERT_TRUE(WriteArchive(Local("data\\f.vek"), ArchiveVersion::V06, forged));
    const std::string served = PublishArchive("data\\f.vek", ArchiveVersion::V06, Items({1, 3}));
    patcher.patchInfo.digests["f.vek"] = scrambler.Encode(DigestText(served));
    patcher.manifest.present = signedRelease;
    if (signedRelease) {
      ASSERT_TRUE(FileSha256(Served("data\\f.vek"), &patcher.manifest.digests["data\\f.vek"]));
    }
    const size_t before = RangeRequests();
    EXPECT_TRUE(Patch("data\\f.vek"));
    EXPECT_TRUE(ReadFile(Local("data\\f.vek")) == served);
    EXPECT_EQ(RangeRequests() - before, 1u);  // the merge's, then the whole file
    EXPECT_FALSE(platform::FileExists(MergeTemporaryPath(Local("data\\f.vek"))));
  }
  // A check list that refuses the server's archive too leaves the local one as it was.
  const std::string old = ComposeArchive(ArchiveVersion::V06, Items({1, 2}));
  ASSERT_TRUE(WriteFile(Local("data\\g.vek"), old));
  PublishArchive("data\\g.vek", ArchiveVersion::V06, Items({1, 4}));
  patcher.patchInfo.digests["g.vek"] = scrambler.Encode(std::string(40, '0'));
  patcher.manifest.present = false;
  EXPECT_FALSE(Patch("data\\g.vek"));
  EXPECT_TRUE(ReadFile(Local("data\\g.vek")) == old);
}

// A server table in another packer's text (the same entries, other bytes)
// cannot be rebuilt byte for byte by a merge: the archive is downloaded whole
// at once, and the local one stays until the download replaces it.
TEST_F(PatchFileTest, ATableTheMergeCannotRebuildIsDownloadedWhole) {
  ASSERT_TRUE(platform::CreateFolders(Local("data")));
  ASSERT_TRUE(WriteArchive(Local("data\\e.vek"), ArchiveVersion::V06, Items({1, 2})));
  const std::string bytes =
      testsupport::WithForeignTableText(ArchiveVersion::V06, ComposeArchive(ArchiveVersion::V06, Items({1, 7})));
  ASSERT_FALSE(bytes.empty());
  const ArchiveHeader other = DecodeHeader(reinterpret_cast<const uint8_t*>(bytes.data()));
  PublishFile("data\\e.vek", bytes);
  FileFingerprint& print = patcher.workList["data\\e.vek"];
  print.checksum = other.tableChecksum;
  print.fileTime = other.fileTimeSum;
  print.checksumSize = static_cast<int32_t>(other.tableSize);
  print.checksumCount = static_cast<int32_t>(other.entryCount);
  patcher.patchInfo.files["data\\e.vek"] = print;
  const size_t before = RangeRequests();
  ASSERT_TRUE(Patch("data\\e.vek"));
  EXPECT_EQ(ReadFile(Local("data\\e.vek")), bytes);
  EXPECT_EQ(RangeRequests(), before);
}

// A planted link, or a second name of another file, where the merge builds
// the new archive is never written through nor renamed into the archive's
// place: the merge builds the archive in a file of its own.
TEST_F(PatchFileTest, TheRebuiltArchiveIsNeverWrittenThroughALink) {
  ASSERT_TRUE(platform::CreateFolders(Local("data")));
  const std::string outside = dir / "outside.dat";
  const std::string temporary = MergeTemporaryPath(Local("data\\s.vek"));
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "a second name" : "a link");
    ASSERT_TRUE(WriteArchive(Local("data\\s.vek"), ArchiveVersion::V07, Items({1, 2, 3})));
    const std::string served = PublishArchive("data\\s.vek", ArchiveVersion::V07, Items({1, 7, 3}));
    ASSERT_TRUE(WriteFile(outside, "outside the installation"));
    ::unlink(temporary.c_str());
    ASSERT_EQ(hard ? ::link(outside.c_str(), temporary.c_str()) : ::symlink(outside.c_str(), temporary.c_str()), 0);
    ASSERT_TRUE(Patch("data\\s.vek"));
    EXPECT_EQ(ReadFile(outside), "outside the installation");
    struct stat st;
    ASSERT_EQ(::lstat(Local("data\\s.vek").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_TRUE(ReadFile(Local("data\\s.vek")) == served);
    EXPECT_FALSE(platform::FileExists(temporary));
  }
}

// A file the patch info lists is never taken for one of the patcher's own
// beside another listed file (its partial, the partial's record, its rebuilt
// archive), even where the names allowed it: the attempt fails and nothing is
// touched.
TEST_F(PatchFileTest, AListedFileIsNeverTakenForOneOfThePatchersOwn) {
  ASSERT_TRUE(platform::CreateFolders(Local("data")));
  const struct Case {
    const char* target;
    std::string own;  // the listed file in the place of one of the patcher's
  } cases[] = {
      {"data\\a.bin", "data\\a.bin.part"},
      {"data\\b.bin", "data\\b.bin.part.info"},
      {"data\\x.vek", "data\\x.vek.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own);
    PublishFile(c.target, Data(11));
    if (CMassFile::IsArchivePath(c.target)) {
      ASSERT_TRUE(WriteArchive(Local(c.target), ArchiveVersion::V07, Items({1})));
      PublishArchive(c.target, ArchiveVersion::V07, Items({2}));
    }
    patcher.patchInfo.files[c.own] = FileFingerprint{};
    ASSERT_TRUE(WriteFile(Local(c.own), "a file of the release"));
    const size_t before = nginx.Requests().size();
    EXPECT_FALSE(Patch(c.target));
    EXPECT_EQ(ReadFile(Local(c.own)), "a file of the release");
    EXPECT_EQ(nginx.Requests().size(), before);
  }
}

// Body bytes nginx sent for entry data of name: every ranged request but the
// archive reader's header and table reads. *whole counts requests without a range.
int64_t EntryBytesSent(const std::vector<testsupport::LoggedRequest>& requests, size_t from, const std::string& uri,
                       int* whole) {
  int64_t bytes = 0;
  *whole = 0;
  for (size_t i = from; i < requests.size(); ++i) {
    if (requests[i].uri != uri) continue;
    if (requests[i].range == "-") {
      ++*whole;
    } else if (!patchtest::IsArchiveHeadRange(requests[i].range)) {
      bytes += requests[i].bytesSent;
    }
  }
  return bytes;
}

// However an attempt at merging fails, the local archive stays exactly as it
// was and nothing is left beside it; the next attempt merges again and fetches
// only the changed entry, never the whole archive.
TEST_F(PatchFileTest, AFailedMergeKeepsTheLocalArchiveForTheNextAttempt) {
  const std::string old = ComposeArchive(ArchiveVersion::V07, Items({1, 2, 3, 4}));
  const std::string served = PublishArchive("a.vek", ArchiveVersion::V07, Items({1, 9, 3, 4}));
  const int64_t changedBytes = static_cast<int64_t>(Data(9).size());
  enum class Fault { CutShort, WrongBytes, Cancel, DiskFull };
  const std::string range = "GET /patch/a.vek (bytes=" + std::to_string(served.size() - changedBytes * 3) + "-" +
                            std::to_string(served.size() - changedBytes * 2 - 1) + "): ";
  struct Case {
    Fault fault;
    const char* what;
    std::string why;  // how the attempt's reason begins
  } cases[] = {{Fault::CutShort, "the server goes away mid-range", range + "cut short after "},
               {Fault::WrongBytes, "a range reply with wrong bytes",
                "the server's bytes of entry entry1 do not match its checksum"},
               {Fault::Cancel, "a cancel", "cancelled"},
               {Fault::DiskFull, "a full disk", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFile(Local("a.vek"), old));
    testsupport::FaultServer server([&](const std::string& head) {
      testsupport::FaultReply reply = patchtest::ServeFile(head, served);
      int64_t first = 0, last = 0;
      if (patchtest::RequestedRange(head, &first, &last) && !patchtest::IsArchiveHeadRange(first)) {
        if (c.fault == Fault::CutShort) {
          reply.sendLimit = reply.bytes.size() - 1000;
          reply.end = testsupport::FaultReply::End::Close;
        } else if (c.fault == Fault::WrongBytes) {
          reply.bytes.back() = static_cast<char>(reply.bytes.back() ^ 0x5A);
        }
      }
      return reply;
    });
    ASSERT_TRUE(server.Ok());
    KHttpSession faulty;
    ASSERT_TRUE(faulty.Open("OSTREND_PATCHER"));
    ASSERT_TRUE(faulty.Connect("127.0.0.1", server.Port()));
    testsupport::FaultFileSystem disk;
    if (c.fault == Fault::DiskFull) disk.SetFreeSpace(served.size() / 2);
    {
      platform::ScopedFileSystem faults(disk);
      const ProgressCallback progress = [&](float) { return c.fault != Fault::Cancel; };
      std::string why;
      EXPECT_FALSE(patcher.PatchFile("a.vek", faulty, progress, &why));
      EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
      // A disk's failure ends with the system's error.
      if (c.fault == Fault::DiskFull) {
        EXPECT_TRUE(why.ends_with("not enough space on the disk (error 112)")) << why;
      }
    }
    EXPECT_TRUE(ReadFile(Local("a.vek")) == old);
    EXPECT_FALSE(platform::FileExists(Local("a.vek") + ".tmp"));

    const size_t before = nginx.Requests().size();
    ASSERT_TRUE(Patch("a.vek"));
    EXPECT_TRUE(ReadFile(Local("a.vek")) == served);
    int whole = 0;
    EXPECT_EQ(EntryBytesSent(nginx.Requests(before + 3), before, "/patch/a.vek", &whole), changedBytes);
    EXPECT_EQ(whole, 0);
  }
}

// A local archive cut off inside an entry is still merged: the entries whose
// bytes it lacks are fetched with the changed ones, and nothing is downloaded whole.
TEST_F(PatchFileTest, ACutOffLocalArchiveIsMergedByFetchingWhatItLacks) {
  const std::string old = ComposeArchive(ArchiveVersion::V07, Items({1, 2, 3, 4}));
  const std::string served = PublishArchive("a.vek", ArchiveVersion::V07, Items({1, 9, 3, 4}));
  ASSERT_TRUE(WriteFile(Local("a.vek"), old.substr(0, old.size() - 100)));
  ASSERT_TRUE(Patch("a.vek"));
  EXPECT_TRUE(ReadFile(Local("a.vek")) == served);
  int whole = 0;
  EXPECT_EQ(EntryBytesSent(nginx.Requests(4), 0, "/patch/a.vek", &whole), 2 * static_cast<int64_t>(Data(9).size()));
  EXPECT_EQ(whole, 0);
}

// The run's meter counts what the merge fetches and learns what it keeps, so
// that the amount shown is what the run actually fetches.
TEST_F(PatchFileTest, TheMeterLeavesOutWhatAMergeKeeps) {
  ASSERT_TRUE(WriteArchive(Local("a.vek"), ArchiveVersion::V07, Items({1, 2, 3, 4})));
  const std::string served = PublishArchive("a.vek", ArchiveVersion::V07, Items({1, 9, 3, 4}));
  CTransferMeter meter;
  session.SetMeter(&meter);
  ASSERT_TRUE(Patch("a.vek"));
  EXPECT_TRUE(ReadFile(Local("a.vek")) == served);
  EXPECT_EQ(meter.notFetched.load(), Data(1).size() + Data(3).size() + Data(4).size());
  EXPECT_GE(meter.received.load(), Data(9).size());
  EXPECT_EQ(meter.received.load() + meter.notFetched.load(), served.size()) << "the table and the changed entry";
  session.SetMeter(nullptr);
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
  CPatchFileThread& AddWorker(uint16_t port, uint32_t stallMs = 60000, RetryWaits waits = {}) {
    workers.push_back(std::make_unique<CPatchFileThread>(stallMs));
    CPatchFileThread& worker = *workers.back();
    worker.retryWaits = waits;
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
  // Header and table reads and the stalled range, then the same again: the
  // failed merge kept the local archive, so it is merged, not downloaded whole.
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(ranges.load(), 2);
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
  // The retry asked only for what the cut attempt had not received.
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].find("Range:bytes="), std::string::npos) << requests[1];
}

TEST_F(WorkerTest, GivesUpAfterElevenAttemptsAndStopsEveryWorker) {
  testsupport::NginxServer nginx(dir / "www");
  ASSERT_TRUE(nginx.Ok()) << nginx.Error();
  PublishFile("gone.dat", "listed, then taken off the server");
  ASSERT_TRUE(platform::DeleteFileForced(Served("gone.dat")));
  CPatchFileThread& idle = AddWorker(nginx.Port());
  CPatchFileThread& failing = AddWorker(nginx.Port(), 60000, {1, 2});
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

TEST(RetryWaits, DoubleFromTheFirstUpToTheLongestAndSpanHalfAMinute) {
  const RetryWaits waits;
  const uint32_t expected[] = {128, 256, 512, 1024, 2048, 4096, 6000, 6000, 6000, 6000};
  uint32_t span = 0;
  for (int32_t failures = 1; failures < kPatchFileAttempts; ++failures) {
    EXPECT_EQ(RetryWaitMs(waits, failures), expected[failures - 1]) << failures;
    span += RetryWaitMs(waits, failures);
  }
  EXPECT_GE(span, 30000u);
  EXPECT_EQ(RetryWaitMs(waits, 1000), 6000u);  // no overflow however many failures
  EXPECT_EQ(RetryWaitMs({1, 2}, 5), 2u);
}

// The patch server goes away for five seconds while a file is being patched:
// the waits between attempts outlast it and the file is patched.
TEST_F(WorkerTest, AFiveSecondOutageIsOutlasted) {
  PublishFile("data\\a.dat", Data(6, 30000));
  testsupport::NginxServer nginx(dir / "www");
  ASSERT_TRUE(nginx.Ok()) << nginx.Error();
  CPatchFileThread& worker = AddWorker(nginx.Port());
  nginx.Stop();  // the outage begins
  worker.AssignJob("data\\a.dat", 30000);
  platform::SleepMs(5000);
  ASSERT_EQ(worker.jobState.load(), JobAssigned);
  ASSERT_TRUE(nginx.Restart()) << nginx.Error();
  for (int waited = 0; worker.jobState.load() == JobAssigned && waited < 30000; waited += 10) platform::SleepMs(10);
  EXPECT_EQ(worker.jobState.load(), JobIdle);
  EXPECT_EQ(worker.failed.load(), 0);
  EXPECT_TRUE(ReadFile(Local("data\\a.dat")) == ReadFile(Served("data\\a.dat")));
}

// A stop, or the run's abort flag, ends the wait between attempts at once,
// even the longest.
TEST_F(WorkerTest, AStopOrAnAbortEndsTheWaitBetweenAttempts) {
  PublishFile("a.dat", "never served");
  for (bool viaAbort : {false, true}) {
    SCOPED_TRACE(viaAbort ? "abort" : "stop");
    std::atomic<int> requests{0};
    testsupport::FaultServer server([&](const std::string&) {
      ++requests;
      return testsupport::FaultReply{testsupport::FaultServer::Reply(503, "")};
    });
    ASSERT_TRUE(server.Ok());
    std::atomic<uint8_t> abort{0};
    CPatchFileThread& worker = AddWorker(server.Port(), 60000, {5000, 5000});
    worker.abortFlag = &abort;
    worker.AssignJob("a.dat", 12);
    for (int waited = 0; requests.load() < 1 && waited < 5000; waited += 2) platform::SleepMs(2);
    ASSERT_EQ(requests.load(), 1);
    platform::SleepMs(100);  // well inside the five-second wait
    const uint32_t before = platform::TickCount();
    if (viaAbort) {
      abort = 1;
    } else {
      worker.Stop();
    }
    // An abort ends the wait; the next attempt then breaks off too, and so on
    // until the worker gives up; a stop ends the worker.
    for (int waited = 0; worker.running.load() && waited < 4000; waited += 2) platform::SleepMs(2);
    EXPECT_EQ(worker.running.load(), 0);
    EXPECT_LT(platform::TickCount() - before, 1000u);
  }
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
