// The self-update against nginx, and the fault server for the replies nginx will
// not give: the new copy streamed beside the running file, held to the signed
// size, continued after a cut, checked, and renamed over the running file.
#include <atomic>
#include <cstdint>
#include <gtest/gtest.h>
#include <initializer_list>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/PatchStatus.h"
#include "app/Patcher.h"
#include "archive/FileFingerprint.h"
#include "archive/Fingerprint.h"
#include "meta/PatchInfo.h"
#include "net/HttpSession.h"
#include "tests/support/FaultFileSystem.h"
#include "platform/FileSystem.h"
#include "tests/support/FaultServer.h"
#include "tests/support/FileReplies.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"
#include "workers/WholeFile.h"

namespace {

using testsupport::FaultReply;
using testsupport::FaultServer;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Fixture that serves kNew through nginx from the served folder and keeps the patcher's own file
// in the install folder. The patch info is fingerprinted from the served bytes, so by default the
// listed size and checksum match what nginx sends.
class SelfUpdateTest : public ::testing::Test {
 protected:
  // The served file must exist before its fingerprint is computed. fileProgress is reset so each
  // test can check that a run reached exactly 1.0.
  void SetUp() override {
    ASSERT_TRUE(WriteFile(served / "ostrend-patcher", kNew));
    server = std::make_unique<testsupport::NginxServer>(served.Path());
    ASSERT_TRUE(server->Ok()) << server->Error();
    ConnectTo(server->Port());
    patcher.patchPath = "/";
    patcher.patchInfo.files["ostrend-patcher"] = ComputeFingerprint(served / "ostrend-patcher", FingerprintStores{});
    Status().fileProgress = 0.0f;
  }
  // Tests call this again in the middle of a test to switch the same patcher session between nginx
  // and a fault server.
  void ConnectTo(uint16_t port) {
    ASSERT_TRUE(patcher.session.Open("OSTREND_PATCHER"));
    ASSERT_TRUE(patcher.session.Connect("127.0.0.1", port));
  }
  // The callback stores each fraction in fileProgress and returns true, so the transfer is never
  // cancelled from here.
  bool Update() {
    return patcher.SelfUpdate([](float x) { return Status().fileProgress = x, true; });
  }
  std::string Self() const { return install / "ostrend-patcher"; }
  // The copy is streamed under this name; the single-".tmp" name is checked separately and must
  // never appear.
  std::string Fresh() const { return Self() + ".tmp.tmp"; }
  // A failed stat gives 0, so a missing copy and an empty one read alike.
  uint64_t FreshLength() const {
    platform::FileInfo info;
    return platform::Fs().Stat(Fresh(), &info) ? info.length : 0;
  }
  // True only when neither the copy nor its partial record is left behind.
  bool NothingBeside() const {
    return !platform::FileExists(Fresh()) && !platform::FileExists(PartialRecordPath(Fresh()));
  }
  std::vector<testsupport::LoggedRequest> Logged(size_t atLeast) const { return server->Requests(atLeast); }

  // Long enough for progress reports during the transfer, which a cancel answers.
  const std::string kNew = std::string(600 * 1024, 'p') + "version two";
  // Separate folders, so the served file and the patcher's own file never share a path.
  TempDir served, install;
  std::unique_ptr<testsupport::NginxServer> server;
  // Members are built in declaration order, so install exists before its Path() is passed here.
  CPatcher patcher{install.Path(), "Ostrend-Patcher"};
};

// A file already at the copy's name carries no record, so it is discarded. The nginx log's range
// "-" shows the whole file was asked for rather than a continuation.
TEST_F(SelfUpdateTest, TheCheckedCopyReplacesTheRunningFileInOneRename) {
  ASSERT_TRUE(WriteFile(Self(), "old"));
  ASSERT_TRUE(WriteFile(Fresh(), "stale download of unknown origin"));
  EXPECT_TRUE(Update());
  EXPECT_EQ(Status().fileProgress.load(), 1.0f);
  EXPECT_EQ(ReadFile(Self()), kNew);
  EXPECT_TRUE(NothingBeside());
  // Nothing parked: the running program keeps its file without a name.
  EXPECT_FALSE(platform::FileExists(Self() + ".tmp"));
  struct stat st {};
  ASSERT_EQ(stat(Self().c_str(), &st), 0);
  // An executable bit must survive the rename.
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);  // runnable by RestartPatcher
  EXPECT_FALSE(patcher.IsSelfUpdateNeeded());
  EXPECT_EQ(Logged(1).at(0).range, "-");
}

// A link, or a second name of another file, at the copy's name is replaced,
// never written through nor renamed into the patcher's place, even with a
// record beside it that names the new patcher.
TEST_F(SelfUpdateTest, AStaleCopyIsReplacedAndNeverWrittenThrough) {
  // The record written below repeats the new patcher's fingerprint field by field, so only the
  // link check can refuse to continue what lies at the copy's name.
  const std::string outside = served / "outside";
  const FileFingerprint print = patcher.patchInfo.files["ostrend-patcher"];
  char record[160];
  std::snprintf(record, sizeof record, "ostrend-partial 1 %d %08x %08x %d %d %u\n", print.size, print.checksum,
                print.fileTime, print.checksumSize, print.checksumCount, unsigned{print.invalid});
  // The same check runs once for a symbolic link and once for a hard link to a file outside the
  // installation.
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "a second name" : "a link");
    ASSERT_TRUE(WriteFile(Self(), "old"));
    ASSERT_TRUE(WriteFile(outside, "outside the installation"));
    ::unlink(Fresh().c_str());
    // link and symlink fail when the name already exists, hence the unlink just above.
    ASSERT_EQ(hard ? ::link(outside.c_str(), Fresh().c_str()) : ::symlink(outside.c_str(), Fresh().c_str()), 0);
    ASSERT_TRUE(WriteFile(PartialRecordPath(Fresh()), record));
    Status().fileProgress = 0.0f;
    EXPECT_TRUE(Update());
    EXPECT_EQ(ReadFile(outside), "outside the installation");
    EXPECT_EQ(ReadFile(Self()), kNew);
    struct stat st {};
    // lstat rather than stat, so a link left at the patcher's name would show as a link and not as
    // its target.
    ASSERT_EQ(lstat(Self().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(NothingBeside());
  }
}

TEST_F(SelfUpdateTest, AMissingOwnFileIsSimplyMovedIn) {
  EXPECT_TRUE(Update());
  EXPECT_EQ(ReadFile(Self()), kNew);
  EXPECT_FALSE(platform::FileExists(Self() + ".tmp"));
}

// Flipping one checksum bit makes the listed fingerprint disagree with the served bytes. The
// downloaded copy is deleted rather than kept for a later continuation.
TEST_F(SelfUpdateTest, ACopyThatDoesNotMatchThePatchInfoIsDeletedAndCountsAsFailed) {
  ASSERT_TRUE(WriteFile(Self(), "old"));
  patcher.patchInfo.files["ostrend-patcher"].checksum ^= 1;
  EXPECT_FALSE(Update());
  EXPECT_EQ(ReadFile(Self()), "old");
  EXPECT_TRUE(NothingBeside());
}

// Two separate failures: a patch path under which nginx has nothing, then a patch info that lists
// no patcher file at all.
TEST_F(SelfUpdateTest, NotListedOrNotServedIsAFailedAttempt) {
  ASSERT_TRUE(WriteFile(Self(), "old"));
  patcher.patchPath = "/missing/";
  EXPECT_FALSE(Update());
  patcher.patchInfo.files.clear();
  EXPECT_FALSE(Update());
  EXPECT_EQ(ReadFile(Self()), "old");
}

TEST_F(SelfUpdateTest, ALengthOtherThanTheSignedSizeIsRefusedBeforeAnythingIsWritten) {
  ASSERT_TRUE(WriteFile(Self(), "old"));
  // The second reply announces 2^31-1 bytes but sends only 70000 before closing. Both replies are
  // refused on their length, before the copy is created.
  for (const std::string& reply :
       {FaultServer::Reply(200, kNew + "x"),
        std::string("HTTP/1.1 200 OK\r\nContent-Length: 2147483647\r\n\r\n") + kNew.substr(0, 70000)}) {
    // npos as the send limit sends the whole reply, then the connection is closed.
    FaultServer fault([&](const std::string&) { return FaultReply{reply, std::string::npos, FaultReply::End::Close}; });
    ASSERT_TRUE(fault.Ok());
    ConnectTo(fault.Port());
    EXPECT_FALSE(Update());
    EXPECT_EQ(ReadFile(Self()), "old");
    EXPECT_FALSE(platform::FileExists(Fresh()));
  }
}

TEST_F(SelfUpdateTest, ACutTransferIsStreamedToDiskAndContinuedWithOnlyTheRest) {
  ASSERT_TRUE(WriteFile(Self(), "old"));
  // kNew is 614411 bytes, so the cut is 614411 * 6 / 10 = 368646.
  const size_t cut = kNew.size() * 6 / 10;
  FaultServer fault([&](const std::string& head) {
    FaultReply reply = patchtest::ServeFile(head, kNew);
    // The limit counts the reply head too, so exactly cut body bytes arrive.
    reply.sendLimit = reply.bytes.find("\r\n\r\n") + 4 + cut;
    reply.end = FaultReply::End::Close;
    return reply;
  });
  ASSERT_TRUE(fault.Ok());
  ConnectTo(fault.Port());
  EXPECT_FALSE(Update());  // a failed attempt: the procedure tries again
  EXPECT_EQ(ReadFile(Self()), "old");
  EXPECT_EQ(FreshLength(), cut);

  // The second attempt asks nginx for bytes=368646- and receives the remaining 245765 bytes.
  ConnectTo(server->Port());
  EXPECT_TRUE(Update());
  EXPECT_EQ(Status().fileProgress.load(), 1.0f);
  EXPECT_EQ(ReadFile(Self()), kNew);
  EXPECT_TRUE(NothingBeside());
  const auto logged = Logged(1);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].range, "bytes=" + std::to_string(cut) + "-");
  EXPECT_EQ(logged[0].bytesSent, static_cast<int64_t>(kNew.size() - cut));

  // A copy of an older version is not continued.
  ASSERT_TRUE(WriteFile(Self(), "old"));
  // This leaves a cut copy of kNew. The served file then changes and the fingerprint is
  // recomputed, so the record no longer matches and nginx's second request has no range.
  ConnectTo(fault.Port());
  EXPECT_FALSE(Update());
  const std::string newer = kNew + " and three";
  ASSERT_TRUE(WriteFile(served / "ostrend-patcher", newer));
  patcher.patchInfo.files["ostrend-patcher"] = ComputeFingerprint(served / "ostrend-patcher", FingerprintStores{});
  ConnectTo(server->Port());
  EXPECT_TRUE(Update());
  EXPECT_EQ(ReadFile(Self()), newer);
  EXPECT_EQ(Logged(2).at(1).range, "-");
}

TEST_F(SelfUpdateTest, ACancelledTransferKeepsWhatArrivedForTheNextRun) {
  ASSERT_TRUE(WriteFile(Self(), "old"));
  // The callback returns true only while the reported fraction is 0, so the first nonzero report
  // cancels the run.
  EXPECT_FALSE(patcher.SelfUpdate([](float x) { return Status().fileProgress = x, x == 0.0f; }));
  EXPECT_LT(Status().fileProgress.load(), 1.0f);
  EXPECT_EQ(ReadFile(Self()), "old");
  EXPECT_FALSE(platform::FileExists(Self() + ".tmp"));
  const uint64_t kept = FreshLength();
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, kNew.size());

  EXPECT_TRUE(Update());
  EXPECT_EQ(ReadFile(Self()), kNew);
  // The next run continues from exactly the kept length.
  EXPECT_EQ(Logged(2).at(1).range, "bytes=" + std::to_string(kept) + "-");
}

// The first move fails only inside the scoped block. Update still reports success because the
// download and check succeeded; only the rename did not happen.
TEST_F(SelfUpdateTest, ACopyThatCannotBePutInPlaceStaysCompleteForTheNextRun) {
  ASSERT_TRUE(WriteFile(Self(), "old"));
  testsupport::FaultFileSystem faults;
  {
    platform::ScopedFileSystem scoped(faults);
    faults.FailNthMove(1);
    EXPECT_TRUE(Update());
  }
  EXPECT_EQ(Status().fileProgress.load(), 1.0f);
  EXPECT_EQ(ReadFile(Self()), "old");
  EXPECT_TRUE(patcher.IsSelfUpdateNeeded());  // what makes the procedure report, not restart
  EXPECT_EQ(ReadFile(Fresh()), kNew);

  // The next run puts it in place without fetching it again.
  EXPECT_TRUE(Update());
  EXPECT_EQ(ReadFile(Self()), kNew);
  EXPECT_TRUE(NothingBeside());
  // One nginx request in total: the second run reused the complete copy.
  EXPECT_EQ(Logged(1).size(), 1u);
}

}  // namespace
