// Archive tables written to do harm: a table size meant to make the reader
// claim gigabytes, entry sizes that wrap 32-bit sums round to a plausible
// length, negative sizes. Remote tables are served by nginx or, for a reply
// nginx would not give, by the fault server.
#include <array>
#include <gtest/gtest.h>
#include <initializer_list>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/MassFile.h"
#include "net/Download.h"
#include "net/HttpSession.h"
#include "platform/FileSystem.h"
#include "tests/support/FaultServer.h"
#include "tests/support/FileReplies.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

MassFileEntry Entry(const std::string& name, int32_t compressedSize, uint32_t checksum = 1) {
  MassFileEntry entry;
  entry.name = name;
  entry.compressedSize = compressedSize;
  entry.size = compressedSize;
  entry.checksum = checksum;
  return entry;
}

// A plain-table archive whose table lists entries as given, followed by data.
std::string ArchiveOf(const std::vector<MassFileEntry>& entries, const std::string& data) {
  return ComposeArchiveHead(ArchiveVersion::V03, entries) + data;
}

// Entries "a" (10 bytes, present) and then sizes whose sum is 2^32 or another
// value that a 32-bit sum turns into something harmless-looking; with 10 data
// bytes behind the table.
struct HostileSizes {
  const char* what;
  std::vector<int32_t> sizes;
};
const HostileSizes kHostile[] = {
    {"sizes wrapping a 32-bit sum round to the true length", {10, 0x7fffffff, 0x7fffffff, 2}},
    {"a negative size cancelled by a positive one", {10, -1000, 1000}},
    {"a negative size alone", {10, -5}},
    {"an end past 2 GiB", {10, 0x7fffffff}},
};

std::vector<MassFileEntry> EntriesOf(const std::vector<int32_t>& sizes) {
  std::vector<MassFileEntry> entries;
  for (size_t i = 0; i < sizes.size(); ++i) entries.push_back(Entry("e" + std::to_string(i), sizes[i]));
  return entries;
}

const std::string kTenBytes = "0123456789";

}  // namespace

// A local archive whose entry sizes only add up to its length modulo 2^32 (or
// through a negative size) disagrees with itself: it is repaired, never taken
// for intact.
TEST(HostileLocalTable, SizesThatOnlyWrapToTheLengthNeedRepair) {
  testsupport::TempDir dir;
  const std::string path = dir / "a.vek";
  {
    // The control: one honest entry.
    ASSERT_TRUE(WriteFile(path, ArchiveOf({Entry("e0", 10)}, kTenBytes)));
    CMassFile archive;
    bool repair = true;
    ASSERT_TRUE(archive.OpenLocal(path, &repair));
    EXPECT_FALSE(repair);
  }
  for (const HostileSizes& c : kHostile) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFile(path, ArchiveOf(EntriesOf(c.sizes), kTenBytes)));
    CMassFile archive;
    bool repair = false;
    ASSERT_TRUE(archive.OpenLocal(path, &repair));
    EXPECT_TRUE(repair);
  }
}

// A file 4 GiB longer than its table says is no intact archive either, though
// its length taken in 32 bits would match (the extra bytes are a hole: nothing
// is written to disk).
TEST(HostileLocalTable, LengthBeyond4GiBNeedsRepair) {
  testsupport::TempDir dir;
  const std::string path = dir / "a.vek";
  const std::string bytes = ArchiveOf({Entry("e0", 10)}, kTenBytes);
  ASSERT_TRUE(WriteFile(path, bytes));
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(bytes.size() + (uint64_t{1} << 32))), 0);
  CMassFile archive;
  bool repair = false;
  ASSERT_TRUE(archive.OpenLocal(path, &repair));
  EXPECT_TRUE(repair);
}

class HostileRemoteTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();
    ASSERT_TRUE(session.Open("OSTREND_PATCHER"));
    ASSERT_TRUE(session.Connect("127.0.0.1", nginx.Port()));
  }

  testsupport::TempDir dir;
  bool made = platform::CreateFolders(dir / "www");
  testsupport::NginxServer nginx{dir / "www"};
  KHttpSession session;
};

// Entry sizes that no archive can have make the server's table unusable:
// nothing is planned from it.
TEST_F(HostileRemoteTable, ImpossibleEntrySizesAreRefused) {
  ASSERT_TRUE(WriteFile(dir / "www/a.vek", ArchiveOf({Entry("e0", 10)}, kTenBytes)));
  CServerArchive control;
  ASSERT_TRUE(control.OpenRemote(&session, "/a.vek"));
  EXPECT_EQ(control.length, ReadFile(dir / "www/a.vek").size());
  for (const HostileSizes& c : kHostile) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFile(dir / "www/a.vek", ArchiveOf(EntriesOf(c.sizes), kTenBytes)));
    CServerArchive remote;
    EXPECT_FALSE(remote.OpenRemote(&session, "/a.vek"));
    EXPECT_TRUE(remote.entries.empty());
    EXPECT_EQ(remote.session, nullptr);
  }
}

// A merge is handed only entries that fit in an archive; given others it makes
// no request and writes nothing, instead of adding sizes past 32 bits into
// ranges and progress.
TEST_F(HostileRemoteTable, MergeRefusesEntriesThatCannotFit) {
  const std::string served = ArchiveOf({Entry("e0", 10), Entry("e1", 0)}, kTenBytes);
  ASSERT_TRUE(WriteFile(dir / "www/a.vek", served));
  const std::string localPath = dir / "a.vek";
  const std::string localBytes = ArchiveOf({Entry("other", 0)}, "");
  ASSERT_TRUE(WriteFile(localPath, localBytes));
  for (const HostileSizes& c : kHostile) {
    SCOPED_TRACE(c.what);
    CServerArchive remote;
    CMassFile local;
    ASSERT_TRUE(remote.OpenRemote(&session, "/a.vek"));
    ASSERT_TRUE(local.OpenLocal(localPath));
    // The entries as a hostile table would give them, with the offsets it would give.
    const std::string text = BuildTableText(EntriesOf(c.sizes), false);
    ASSERT_TRUE(ParseTable(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
                           &remote.entries));
    remote.tableSize = static_cast<uint32_t>(text.size());
    EXPECT_FALSE(remote.Merge(localPath, local, nullptr));
  }
  // Only the header and table reads of each OpenRemote reached the server
  // (waiting a moment for a late log line that would say otherwise).
  const size_t opened = 2 * std::size(kHostile);
  EXPECT_EQ(nginx.Requests(opened + 1).size(), opened);
  EXPECT_EQ(ReadFile(localPath), localBytes);
  EXPECT_FALSE(platform::FileExists(localPath + ".tmp"));
}

// A header whose table size exceeds the document cap is refused after the
// header: the table is never asked for, so no reply can make the reader claim
// its size in memory. The fault server claims the whole table in its reply
// head and then sends almost nothing, as a hostile server would.
TEST(HostileRemoteHeader, TableOverTheDocumentCapIsNeverRequested) {
  for (const uint32_t tableSize : {kMaxDocumentLength + 1, uint32_t{0x7fffffff}}) {
    SCOPED_TRACE(tableSize);
    ArchiveHeader header;
    header.magic = MagicField(ArchiveVersion::V03);
    header.tableSize = tableSize;
    const auto headBytes = EncodeHeader(header);
    const std::string head(headBytes.begin(), headBytes.end());
    testsupport::FaultServer server([&](const std::string& request) {
      int64_t first = 0, last = 0;
      if (!patchtest::RequestedRange(request, &first, &last) || first == 0) {
        return patchtest::ServeFile(request, head + "<?xml");
      }
      testsupport::FaultReply reply;
      reply.bytes = "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(tableSize) +
                    "\r\nContent-Range: bytes 72-" + std::to_string(71 + uint64_t{tableSize}) + "/" +
                    std::to_string(72 + uint64_t{tableSize}) + "\r\n\r\n<?xml";
      reply.end = testsupport::FaultReply::End::Close;
      return reply;
    });
    ASSERT_TRUE(server.Ok());
    KHttpSession session;
    ASSERT_TRUE(session.Open("OSTREND_PATCHER"));
    ASSERT_TRUE(session.Connect("127.0.0.1", server.Port()));
    CServerArchive remote;
    EXPECT_FALSE(remote.OpenRemote(&session, "/a.vek"));
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

// Exactly at the cap the table is read (here it is cut short by the server, so
// the read fails, but only after it was asked for).
TEST(HostileRemoteHeader, TableAtTheCapIsRequested) {
  ArchiveHeader header;
  header.magic = MagicField(ArchiveVersion::V03);
  header.tableSize = kMaxDocumentLength;
  const auto headBytes = EncodeHeader(header);
  const std::string head(headBytes.begin(), headBytes.end());
  testsupport::FaultServer server([&](const std::string& request) {
    int64_t first = 0, last = 0;
    if (!patchtest::RequestedRange(request, &first, &last) || first == 0) {
      return patchtest::ServeFile(request, head);
    }
    testsupport::FaultReply reply;
    reply.bytes = "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(kMaxDocumentLength) +
                  "\r\n\r\n<?xml";
    reply.end = testsupport::FaultReply::End::Close;
    return reply;
  });
  ASSERT_TRUE(server.Ok());
  KHttpSession session;
  ASSERT_TRUE(session.Open("OSTREND_PATCHER"));
  ASSERT_TRUE(session.Connect("127.0.0.1", server.Port()));
  CServerArchive remote;
  EXPECT_FALSE(remote.OpenRemote(&session, "/a.vek"));
  EXPECT_EQ(server.Requests().size(), 2u);
}
