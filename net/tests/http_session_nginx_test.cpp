// KHttpSession against nginx serving real files: ranges, progress, the abort
// flag, failed writes and connection reuse.
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "net/Download.h"
#include "net/HttpSession.h"
#include "net/tests/SessionTestSupport.h"
#include "platform/FileSystem.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

using nettest::Connected;
using testsupport::NginxServer;

namespace {

// 5 << 20 is 5,242,880, so kHuge is 5,255,225 bytes, which is not a whole number of 64 KiB steps.
constexpr size_t kHuge = (5 << 20) + 12345;

std::string Pattern(size_t size) {
  std::string data(size, '\0');
  // The i / 251 term stops the bytes repeating every 256, so a slice read from a shifted offset
  // does not compare equal; for example, byte 0 is 0 and byte 251 is 222.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return data;
}

class HttpSessionNginx : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::WriteFile(root / "small.bin", Pattern(3000)));
    ASSERT_TRUE(testsupport::WriteFile(root / "big.bin", Pattern(1 << 20)));
    ASSERT_TRUE(testsupport::WriteFile(root / "empty.bin", ""));
    // Larger than what the session buffers at once, so reading it pauses the transfer.
    ASSERT_TRUE(testsupport::WriteFile(root / "huge.bin", Pattern(kHuge)));
    // The server is started only after every file exists, and it serves the root directory.
    server = std::make_unique<NginxServer>(root.Path());
    // Stops this test with the server's own error when it failed to start.
    ASSERT_TRUE(server->Ok()) << server->Error();
  }

  testsupport::TempDir root;
  // Downloads are written here, apart from the served files.
  testsupport::TempDir out;
  std::unique_ptr<NginxServer> server;
};

}  // namespace

TEST_F(HttpSessionNginx, RangedReadsAndOneConnectionForEveryRequest) {
  auto session = Connected(server->Port());
  std::string big = Pattern(1 << 20);
  KHttpSession::Reply reply;

  // Offset 100 with length 50 is sent as "bytes=100-149", as the log check below shows.
  ASSERT_TRUE(session->OpenRequest("/big.bin", 100, 50, &reply));
  EXPECT_EQ(reply.length, 50u);
  char part[50];
  EXPECT_TRUE(session->Read(part, 0));  // touches nothing
  ASSERT_TRUE(session->Read(part, 50));
  EXPECT_EQ(std::string(part, 50), big.substr(100, 50));
  session->CloseRequest();

  // Length 0 asks for everything from the offset, so 1,048,576 - 1,000,000 = 48,576 bytes come
  // back.
  ASSERT_TRUE(session->OpenRequest("/big.bin", 1000000, 0, &reply));
  EXPECT_EQ(reply.length, (1u << 20) - 1000000);
  std::string tail;
  ASSERT_TRUE(session->ReadToStream(tail, nullptr));
  EXPECT_EQ(tail, big.substr(1000000));
  session->CloseRequest();

  std::string huge = Pattern(kHuge);
  // Repeating the large file three times shows that a paused, fully drained transfer leaves the
  // connection fit for the next request.
  for (int i = 0; i < 3; ++i) {
    // -1, -1 sends no Range header, which the log records as "-".
    ASSERT_TRUE(session->OpenRequest("/huge.bin", -1, -1));
    auto file = nettest::CreateFile(out / "whole");
    ASSERT_TRUE(session->ReadAllToFile(file.get(), nullptr));
    file.reset();
    EXPECT_EQ(testsupport::ReadFile(out / "whole"), huge);
    session->CloseRequest();
  }
  // A document too, and a missing file: the connection survives both.
  std::string document;
  EXPECT_TRUE(DownloadDocument(*session, "/small.bin", KHttpSession::Redirects::Refuse, document));
  EXPECT_EQ(document, Pattern(3000));
  EXPECT_FALSE(session->OpenRequest("/missing.bin", -1, -1, &reply, KHttpSession::Redirects::Refuse));
  EXPECT_EQ(reply.refusedStatus, 404u);

  // 1 ranged request, 1 tail request, 3 large-file requests, the document and the missing file
  // make 7.
  auto requests = server->Requests(7);
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(requests[0].range, "bytes=100-149");
  EXPECT_EQ(requests[0].status, 206);
  EXPECT_EQ(requests[1].range, "bytes=1000000-");
  EXPECT_EQ(requests[2].range, "-");
  // All seven requests came over the single connection.
  EXPECT_EQ(NginxServer::Connections(requests), 1u);
}

TEST_F(HttpSessionNginx, ReadToFileProgressIsScaledByDoneBeforeAndTotal) {
  auto session = Connected(server->Port());
  ASSERT_TRUE(session->OpenRequest("/small.bin", -1, -1));
  auto file = nettest::CreateFile(out / "small");
  std::vector<float> calls;
  // With 1000 bytes done before and 10000 in total, a 3000-byte file reports 1000/10000 = 0.1 at
  // the start and 4000/10000 = 0.4 at the end.
  ASSERT_TRUE(session->ReadToFile(file.get(), 3000, [&](float f) { calls.push_back(f); return true; },
                                  1000, 10000));
  EXPECT_EQ(calls, (std::vector<float>{0.1f, 0.4f}));
  file.reset();
  EXPECT_EQ(testsupport::ReadFile(out / "small"), Pattern(3000));
}

TEST_F(HttpSessionNginx, ProgressEvery64KiBAndFalseStops) {
  auto session = Connected(server->Port());
  // ReadAllToFile reports at most every 65536 bytes, rising to 1.0.
  ASSERT_TRUE(session->OpenRequest("/big.bin", -1, -1));
  auto file = nettest::CreateFile(out / "big");
  std::vector<float> calls;
  ASSERT_TRUE(session->ReadAllToFile(file.get(), [&](float f) { calls.push_back(f); return true; }));
  // 1 MiB is 16 steps of 64 KiB; with the starting 0.0 that gives 17 calls, or 18 when a separate
  // closing 1.0 is added.
  ASSERT_GE(calls.size(), 17u);
  EXPECT_LE(calls.size(), 18u);
  EXPECT_EQ(calls.front(), 0.0f);
  EXPECT_EQ(calls.back(), 1.0f);
  // The first and last gaps are skipped, since they can be shorter than one 64 KiB step.
  for (size_t i = 1; i + 1 < calls.size(); ++i) EXPECT_GE(calls[i] - calls[i - 1], 0.0625f);
  session->CloseRequest();

  // A callback that answers false ends either read with false after the first
  // 64 KiB; the answers to the first and last calls are ignored.
  ASSERT_TRUE(session->OpenRequest("/big.bin", -1, -1));
  std::string stream;
  EXPECT_FALSE(session->ReadToStream(stream, [](float) { return false; }));
  EXPECT_GE(stream.size(), 65536u);
  // The read stops within two chunks after the first 64 KiB.
  EXPECT_LT(stream.size(), 65536u + 2 * KHttpSession::kChunkSize);
  session->CloseRequest();
  ASSERT_TRUE(session->OpenRequest("/big.bin", -1, -1));
  file = nettest::CreateFile(out / "stopped");
  EXPECT_FALSE(session->ReadAllToFile(file.get(), [](float) { return false; }));
  session->CloseRequest();

  // 3000 bytes get only the first and last calls, whose answers are ignored, so the read succeeds.
  ASSERT_TRUE(session->OpenRequest("/small.bin", -1, -1));
  EXPECT_TRUE(session->ReadToStream(stream, [](float) { return false; }));
}

TEST_F(HttpSessionNginx, AbortFlagAndFailedWritesEndReadToFile) {
  auto session = Connected(server->Port());
  ASSERT_TRUE(session->OpenRequest("/big.bin", -1, -1));
  auto file = nettest::CreateFile(out / "aborted");
  // The flag is already set, so the read must stop before it writes anything.
  std::atomic<bool> abort{true};
  session->SetAbortFlag(&abort);
  bool result = session->ReadAllToFile(file.get(), nullptr);
  session->SetAbortFlag(nullptr);
  EXPECT_FALSE(result);
  // It starts at 1, so reading 0 proves that Length wrote it.
  uint64_t length = 1;
  EXPECT_TRUE(file->Length(&length));
  EXPECT_EQ(length, 0u);
  session->CloseRequest();

  // A disk that fills up after 100000 bytes.
  testsupport::FaultFileSystem faults;
  // The fault file system stays installed until this object leaves scope, which covers the file
  // created below.
  platform::ScopedFileSystem installed(faults);
  // 100000 bytes is far less than the 1 MiB file, so a write fails partway through.
  faults.SetFreeSpace(100000);
  ASSERT_TRUE(session->OpenRequest("/big.bin", -1, -1));
  file = nettest::CreateFile(out / "full");
  EXPECT_FALSE(session->ReadAllToFile(file.get(), nullptr));
  // A null file fails as well.
  EXPECT_FALSE(session->ReadAllToFile(nullptr, nullptr));
}

TEST_F(HttpSessionNginx, DocumentLengthLimit) {
  // resize_file pads the served file with zero bytes up to exactly the limit, which is still
  // accepted.
  std::filesystem::resize_file(root / "empty.bin", kMaxDocumentLength);
  auto session = Connected(server->Port());
  std::string document;
  EXPECT_TRUE(DownloadDocument(*session, "/empty.bin", KHttpSession::Redirects::Refuse, document));
  EXPECT_EQ(document.size(), kMaxDocumentLength);
  std::filesystem::resize_file(root / "empty.bin", kMaxDocumentLength + 1);
  // One byte over the limit fails and leaves the document empty.
  EXPECT_FALSE(DownloadDocument(*session, "/empty.bin", KHttpSession::Redirects::Refuse, document));
  EXPECT_EQ(document, "");
  // A zero-length document is an empty string.
  std::filesystem::resize_file(root / "empty.bin", 0);
  // Setting "old" first shows that an empty download replaces the old content.
  document = "old";
  EXPECT_TRUE(DownloadDocument(*session, "/empty.bin", KHttpSession::Redirects::Refuse, document));
  EXPECT_EQ(document, "");
}
