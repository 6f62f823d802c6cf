// The archive merge against nginx serving the server's copy (requests, ranges and
// bytes counted from its log) and against the fault server for the replies nginx
// does not give.
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/FileDigests.h"
#include "archive/MassFile.h"
#include "archive/Sha1.h"
#include "archive/StrongDigest.h"
#include "net/HttpSession.h"
#include "tests/support/FaultFileSystem.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "tests/support/FaultServer.h"
#include "tests/support/FileReplies.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Stored bytes that differ from one seed to the next.
std::string Data(int seed, size_t size = 3000) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + seed * 7919 + i / 97) & 0xFF);
  return data;
}

ArchiveItem Item(const std::string& name, int seed, size_t size = 3000) {
  ArchiveItem item;
  item.name = name;
  item.data = Data(seed, size);
  item.fileTime = 0x1000u + static_cast<uint32_t>(seed);
  item.size = static_cast<int32_t>(size);
  item.mappedId = "m" + std::to_string(seed);
  return item;
}

// Five entries e0..e4 with seeds 0..4.
std::vector<ArchiveItem> Base() {
  std::vector<ArchiveItem> items;
  for (int i = 0; i < 5; ++i) items.push_back(Item("data\\e" + std::to_string(i) + ".bin", i));
  return items;
}

std::vector<ArchiveItem> Changed(std::vector<ArchiveItem> items, std::initializer_list<int> which) {
  for (int i : which) items[i].data = Data(100 + i);
  return items;
}

// Offset and length of entry i's stored bytes in the archive of items.
std::pair<int64_t, int64_t> Span(ArchiveVersion version, const std::vector<ArchiveItem>& items, size_t i) {
  int64_t offset = static_cast<int64_t>(ComposeArchive(version, items).size());
  for (size_t k = i; k < items.size(); ++k) offset -= static_cast<int64_t>(items[k].data.size());
  return {offset, static_cast<int64_t>(items[i].data.size())};
}

std::string RangeText(int64_t first, int64_t length) {
  return "bytes=" + std::to_string(first) + "-" + std::to_string(first + length - 1);
}

class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();
    ASSERT_TRUE(session.Open("OSTREND_PATCHER"));
    ASSERT_TRUE(session.Connect("127.0.0.1", nginx.Port()));
  }

  // Writes the local and the server archive; returns the server's bytes.
  std::string Publish(ArchiveVersion version, const std::vector<ArchiveItem>& local,
                      const std::vector<ArchiveItem>& server) {
    EXPECT_TRUE(WriteArchive(localPath, version, local));
    const std::string bytes = ComposeArchive(version, server);
    EXPECT_TRUE(WriteFile(dir / "www/a.vek", bytes));
    return bytes;
  }

  bool Merge(const ProgressCallback& progress = nullptr) {
    CServerArchive remote;
    CMassFile local;
    if (!remote.OpenRemote(&session, "/a.vek") || !local.OpenLocal(localPath)) return false;
    return remote.Merge(localPath, local, progress);
  }

  // The merge's range requests, after the header and table reads of OpenRemote.
  std::vector<testsupport::LoggedRequest> Ranges(size_t atLeast) {
    std::vector<testsupport::LoggedRequest> ranges;
    for (const auto& request : nginx.Requests(atLeast + 2)) {
      if (request.range != "-" && !patchtest::IsArchiveHeadRange(request.range)) ranges.push_back(request);
    }
    return ranges;
  }

  testsupport::TempDir dir;
  std::string localPath = dir / "game/a.vek";
  bool made = platform::CreateFolders(dir / "www") && platform::CreateFolders(dir / "game");
  testsupport::NginxServer nginx{dir / "www"};
  KHttpSession session;
};

TEST_F(MergeTest, ChangedRunsCostOneRangeEach) {
  const std::vector<ArchiveItem> base = Base();
  std::vector<ArchiveItem> resized = base;
  resized[2].size += 1;  // same stored bytes and checksum
  std::vector<ArchiveItem> algorithm = base;
  algorithm[3].algorithm = 2;
  std::vector<ArchiveItem> upper = base;
  for (ArchiveItem& item : upper) item.name = platform::AsciiUpper(item.name);
  std::vector<ArchiveItem> withEmpty = base;
  withEmpty.insert(withEmpty.begin() + 2, Item("data\\empty", 9, 0));

  struct Case {
    const char* what;
    ArchiveVersion version;
    std::vector<ArchiveItem> local, server;
    std::vector<std::pair<size_t, size_t>> runs;  // first and last server entry of each range
  } cases[] = {
      {"nothing changed", ArchiveVersion::V07, withEmpty, withEmpty, {}},
      {"every entry changed", ArchiveVersion::V05, base, Changed(base, {0, 1, 2, 3, 4}), {{0, 4}}},
      {"changed, unchanged, changed", ArchiveVersion::V04, base, Changed(base, {1, 2, 4}), {{1, 2}, {4, 4}}},
      {"names differ in letter case", ArchiveVersion::V03, upper, base, {}},
      {"size changed, checksum equal", ArchiveVersion::V06, base, resized, {{2, 2}}},
      {"algorithm changed, checksum equal", ArchiveVersion::V07, base, algorithm, {{3, 3}}},
      {"new entries and a dropped one", ArchiveVersion::V05, base,
       {base[4], Item("new1", 7), Item("new2", 8), base[0]}, {{1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = nginx.Requests().size();
    const std::string server = Publish(c.version, c.local, c.server);
    std::vector<float> fractions;
    ASSERT_TRUE(Merge([&](float f) {
      fractions.push_back(f);
      return true;
    }));
    EXPECT_EQ(ReadFile(localPath), server);
    EXPECT_FALSE(platform::FileExists(localPath + ".tmp"));
    ASSERT_FALSE(fractions.empty());
    EXPECT_EQ(fractions.front(), 0.0f);
    EXPECT_EQ(fractions.back(), 1.0f);

    std::vector<std::string> expected;
    for (const auto& [first, last] : c.runs) {
      const auto start = Span(c.version, c.server, first).first;
      const auto end = Span(c.version, c.server, last);
      expected.push_back(RangeText(start, end.first + end.second - start));
    }
    std::vector<std::string> logged;
    int64_t rangeBytes = 0, allBytes = 0;
    const auto all = nginx.Requests(before + 2 + expected.size());
    for (size_t i = before; i < all.size(); ++i) {
      allBytes += all[i].bytesSent;
      if (all[i].range == "-" || patchtest::IsArchiveHeadRange(all[i].range)) continue;
      logged.push_back(all[i].range);
      rangeBytes += all[i].bytesSent;
    }
    EXPECT_EQ(logged, expected);
    int64_t changedBytes = 0, dataBytes = 0;
    for (const auto& [first, last] : c.runs) {
      for (size_t k = first; k <= last; ++k) changedBytes += static_cast<int64_t>(c.server[k].data.size());
    }
    for (const ArchiveItem& item : c.server) dataBytes += static_cast<int64_t>(item.data.size());
    EXPECT_EQ(rangeBytes, changedBytes);
    // Nothing but the header, the table and the changed entries crossed the network.
    EXPECT_EQ(allBytes, static_cast<int64_t>(server.size()) - dataBytes + changedBytes);
  }
}

TEST_F(MergeTest, DamagedLocalEntryIsFetchedAlone) {
  const std::vector<ArchiveItem> base = Base();
  const std::string server = Publish(ArchiveVersion::V07, base, Changed(base, {0}));
  // Entry 2 keeps its table record, but one stored byte differs.
  std::string local = ReadFile(localPath);
  const auto [offset, length] = Span(ArchiveVersion::V07, base, 2);
  local[static_cast<size_t>(offset + 10)] ^= 0x40;
  ASSERT_TRUE(WriteFile(localPath, local));

  ASSERT_TRUE(Merge());
  EXPECT_EQ(ReadFile(localPath), server);
  std::vector<std::string> logged;
  for (const auto& request : Ranges(2)) logged.push_back(request.range);
  EXPECT_EQ(logged, (std::vector<std::string>{RangeText(Span(ArchiveVersion::V07, base, 0).first, 3000),
                                               RangeText(offset, length)}));
}

// The rebuilt file's digests come from its read-back, and only those asked for:
// the manifest's SHA-256, the check list's SHA-1, or both.
TEST_F(MergeTest, HandsOnTheDigestsAskedFor) {
  std::vector<ArchiveItem> base = Base();
  base.push_back(Item("data\\big.bin", 5, 3 << 20));  // more than one read-back block
  const std::string server = Publish(ArchiveVersion::V07, base, Changed(base, {1}));
  const std::string original = ReadFile(localPath);
  std::string sha256;
  CSHA1 sha1;
  sha1.Update(server.data(), static_cast<uint32_t>(server.size()));
  sha1.Final();
  std::string sha1Report;
  sha1.Report(&sha1Report, CSHA1::ReportHex, true);
  ASSERT_TRUE(WriteFile(dir / "expected", server));
  ASSERT_TRUE(FileSha256(dir / "expected", &sha256));
  for (const auto& [want256, want1] : {std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
    SCOPED_TRACE(std::string(want256 ? "SHA-256 " : "") + (want1 ? "SHA-1" : ""));
    ASSERT_TRUE(WriteFile(localPath, original));
    CServerArchive remote;
    CMassFile local;
    ASSERT_TRUE(remote.OpenRemote(&session, "/a.vek") && local.OpenLocal(localPath));
    std::optional<FileDigests> got;
    DigestKinds wanted;
    wanted.sha256 = want256;
    wanted.sha1 = want1;
    const auto accept = [&](const std::string& built, const FileDigests* digests) {
      EXPECT_EQ(ReadFile(built), server);
      if (digests) got = *digests;
      return true;
    };
    ASSERT_TRUE(remote.Merge(localPath, local, nullptr, accept, wanted));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->sha256, want256 ? sha256 : "");
    EXPECT_EQ(got->sha1Report, want1 ? sha1Report : "");
  }
}

// Unchanged entries are copied by the system where it can, and through reads
// and writes where the file system refuses; the result is the same either way,
// and a damaged local entry is still found and refetched.
TEST_F(MergeTest, CopiesWithOrWithoutTheSystemsCopy) {
  std::vector<ArchiveItem> base = Base();
  base.push_back(Item("data\\big.bin", 5, 3 << 20));  // more than one block of every kind
  const std::string server = Publish(ArchiveVersion::V07, base, Changed(base, {1}));
  const std::string original = ReadFile(localPath);
  for (bool refuse : {false, true}) {
    for (bool damage : {false, true}) {
      SCOPED_TRACE(std::string(refuse ? "refused" : "direct") + (damage ? ", entry 5 damaged" : ""));
      std::string local = original;
      if (damage) local[static_cast<size_t>(Span(ArchiveVersion::V07, base, 5).first + (2 << 20))] ^= 1;
      ASSERT_TRUE(WriteFile(localPath, local));
      testsupport::FaultFileSystem faults;
      platform::ScopedFileSystem scoped(faults);
      faults.RefuseDirectCopies(refuse);
      const size_t before = nginx.Requests().size();
      ASSERT_TRUE(Merge());
      EXPECT_EQ(ReadFile(localPath), server);
      // One copy for each run of reused entries: entry 0, then entries 2 to 5.
      EXPECT_EQ(faults.DirectCopyCalls(), 2);
      EXPECT_EQ(faults.DirectCopyBytes(), refuse ? 0u : server.size() - Span(ArchiveVersion::V07, base, 0).first - 3000);
      EXPECT_EQ(nginx.Requests().size() - before, 2u + (damage ? 2u : 1u));
    }
  }
}

// A read-only target is replaced. A link at the target's name is replaced
// too, and what it names keeps its content and its attribute.
TEST_F(MergeTest, ReadOnlyTargetIsReplaced) {
  const std::vector<ArchiveItem> base = Base();
  const std::string elsewhere = dir / "elsewhere.vek";
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link to a read-only archive elsewhere" : "a read-only archive");
    ::unlink(localPath.c_str());
    const std::string server = Publish(ArchiveVersion::V05, base, Changed(base, {3}));
    const std::string original = ReadFile(localPath);
    const std::string readOnly = link ? elsewhere : localPath;
    if (link) {
      ASSERT_TRUE(platform::Fs().Move(localPath, elsewhere, true));
      ASSERT_EQ(::symlink(elsewhere.c_str(), localPath.c_str()), 0);
    }
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    ASSERT_TRUE(Merge());
    EXPECT_EQ(ReadFile(localPath), server);
    struct stat st {};
    ASSERT_EQ(::lstat(localPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    if (link) {
      EXPECT_EQ(ReadFile(elsewhere), original);
      ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0444u) << "made writable through the link";
    }
  }
}

TEST_F(MergeTest, FailuresLeaveTheTargetAsItWas) {
  const std::vector<ArchiveItem> base = Base();
  Publish(ArchiveVersion::V05, base, Changed(base, {3}));
  const std::string original = ReadFile(localPath);

  {
    SCOPED_TRACE("cancel at the first copied entry");
    int calls = 0;
    // The first call (0.0) only announces the start; the second follows the copy of entry 0.
    EXPECT_FALSE(Merge([&](float) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(Ranges(0).empty());
  }
  {
    SCOPED_TRACE("the replacing rename fails");
    testsupport::FaultFileSystem faults;
    platform::ScopedFileSystem scoped(faults);
    faults.FailNthMove(1);
    EXPECT_FALSE(Merge());
    EXPECT_EQ(faults.MoveCalls(), 1);
    EXPECT_GE(faults.FlushCalls(), 1);  // written through before the rename was tried
  }
  {
    SCOPED_TRACE("the flush before the rename fails");
    testsupport::FaultFileSystem faults;
    platform::ScopedFileSystem scoped(faults);
    faults.FailNthFlush(1);
    EXPECT_FALSE(Merge());
    EXPECT_EQ(faults.MoveCalls(), 0);
  }
  {
    SCOPED_TRACE("the disk fills up");
    testsupport::FaultFileSystem faults;
    platform::ScopedFileSystem scoped(faults);
    faults.SetFreeSpace(8000);
    EXPECT_FALSE(Merge());
  }
  EXPECT_EQ(ReadFile(localPath), original);
  EXPECT_FALSE(platform::FileExists(localPath + ".tmp"));
}

// The fault server's replies: the server's copy served normally, except for what
// reply() changes.
class FaultMergeTest : public ::testing::Test {
 protected:
  void Serve(std::function<testsupport::FaultReply(const std::string&, int rangeRequest)> reply) {
    server = std::make_unique<testsupport::FaultServer>([this, reply](const std::string& head) {
      int64_t first = 0, last = 0;
      const bool ranged = patchtest::RequestedRange(head, &first, &last);
      return reply(head, ranged ? ++rangeRequests : 0);
    });
    ASSERT_TRUE(server->Ok());
    ASSERT_TRUE(session.Open("OSTREND_PATCHER"));
    ASSERT_TRUE(session.Connect("127.0.0.1", server->Port()));
  }
  bool Merge() {
    CServerArchive remote;
    CMassFile local;
    if (!remote.OpenRemote(&session, "/a.vek") || !local.OpenLocal(localPath)) return false;
    return remote.Merge(localPath, local, nullptr);
  }

  testsupport::TempDir dir;
  std::string localPath = dir / "a.vek";
  std::vector<ArchiveItem> base = Base();
  bool written = WriteArchive(localPath, ArchiveVersion::V06, base);
  std::string bytes = ComposeArchive(ArchiveVersion::V06, Changed(base, {0, 2, 3}));
  std::atomic<int> rangeRequests{0};
  std::unique_ptr<testsupport::FaultServer> server;
  KHttpSession session;
};

TEST_F(FaultMergeTest, RangeAnsweredWithWholeBodyStillMerges) {
  Serve([&](const std::string&, int) { return testsupport::FaultReply{testsupport::FaultServer::Reply(200, bytes)}; });
  ASSERT_TRUE(Merge());
  // The header request (answered with the whole body, which also serves the
  // table), then the merge's two ranges.
  EXPECT_EQ(rangeRequests.load(), 3);
  EXPECT_EQ(ReadFile(localPath), bytes);
}

TEST_F(FaultMergeTest, BodyCutShortFailsCleanlyAndTheRetrySucceeds) {
  Serve([&](const std::string& head, int range) {
    testsupport::FaultReply reply = patchtest::ServeFile(head, bytes);
    if (range == 4) {  // after the header and the table, the merge's second range stops half way
      reply.sendLimit = reply.bytes.size() - 1500;
      reply.end = testsupport::FaultReply::End::Close;
    }
    return reply;
  });
  const std::string original = ReadFile(localPath);
  EXPECT_FALSE(Merge());
  EXPECT_EQ(ReadFile(localPath), original);
  EXPECT_FALSE(platform::FileExists(localPath + ".tmp"));
  ASSERT_TRUE(Merge());
  EXPECT_EQ(ReadFile(localPath), bytes);
}

}  // namespace
