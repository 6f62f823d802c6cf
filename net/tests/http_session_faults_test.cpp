// KHttpSession against the fault server: the request it sends, the reply heads
// it accepts, and bodies that end early or stall.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "net/Download.h"
#include "net/tests/SessionTestSupport.h"
#include "platform/System.h"
#include "tests/support/FaultServer.h"
#include "tests/support/TempDir.h"

using nettest::Connected;
using nettest::ResultWithin;
using testsupport::FaultReply;
using testsupport::FaultServer;

namespace {

FaultServer Always(std::string bytes, FaultReply::End end = FaultReply::End::KeepAlive,
                   size_t sendLimit = std::string::npos) {
  return FaultServer([=](const std::string&) { return FaultReply{bytes, sendLimit, end}; });
}

// The header lines of a request head, each with its line break.
bool HasLine(const std::string& head, const std::string& line) {
  return (head + "\r\n").find("\r\n" + line + "\r\n") != std::string::npos;
}

}  // namespace

TEST(HttpSessionRequest, RangeHeaderTexts) {
  FaultServer server = Always(FaultServer::Reply(206, "x"));
  ASSERT_TRUE(server.Ok());
  struct Case {
    int32_t start, length;
    const char* range;  // the exact header line, or null for none
  } cases[] = {
      {0, 0, nullptr},         {0, 50, nullptr},         {-1, -1, nullptr},
      {-7, 100, nullptr},      {100, 50, "Range:bytes=100-149"}, {1, 1, "Range:bytes=1-1"},
      {100, 0, "Range:bytes=100-"}, {100, -5, "Range:bytes=100-"},
  };
  auto session = Connected(server.Port());
  for (const Case& c : cases) {
    ASSERT_TRUE(session->OpenRequest("/r", c.start, c.length, nullptr, 0));
    session->CloseRequest();
    std::string head = server.Requests().back();
    SCOPED_TRACE(head);
    if (c.range) {
      EXPECT_TRUE(HasLine(head, c.range));
    } else {
      EXPECT_EQ(head.find("Range"), std::string::npos);
    }
  }
}

TEST(HttpSessionRequest, WholeBodyForARangedRequestIsAccepted) {
  // A server that ignores Range: the body then starts at byte 0 of the resource.
  FaultServer server = Always(FaultServer::Reply(200, "0123456789"));
  auto session = Connected(server.Port());
  uint32_t value = 0;
  ASSERT_TRUE(session->OpenRequest("/r", 4, 3, &value, 0));
  EXPECT_EQ(value, 10u);
  char data[3];
  ASSERT_TRUE(session->Read(data, 3));
  EXPECT_EQ(std::string(data, 3), "012");
}

TEST(HttpSessionRequest, SendsThePathUnchangedWithTheFixedHeaders) {
  // The first reply sets a cookie and asks for credentials: neither comes back.
  FaultServer server = Always(FaultServer::Reply(
      200, "ok", "Set-Cookie: id=1\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"));
  ASSERT_TRUE(server.Ok());
  auto session = Connected(server.Port());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(session->OpenRequest("/a/../Bc%41?x=1&y", -1, -1, nullptr, 0));
    session->CloseRequest();
  }
  std::string head = server.Requests().back();
  SCOPED_TRACE(head);
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "GET /a/../Bc%41?x=1&y HTTP/1.1");
  EXPECT_TRUE(HasLine(head, "User-Agent: OSTREND_PATCHER"));
  EXPECT_TRUE(HasLine(head, "Pragma: no-cache"));
  EXPECT_EQ(head.find("Cookie"), std::string::npos);
  EXPECT_EQ(head.find("Authorization"), std::string::npos);
  // A blank cannot travel unescaped in a request line: such a path is refused
  // without sending anything.
  EXPECT_FALSE(session->OpenRequest("/a b", -1, -1, nullptr, 0));
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST(HttpSessionRequest, StatusTable) {
  struct Case {
    int status;
    bool accepted;
  } cases[] = {{200, true}, {206, true}, {199, false}, {207, false},
               {301, false}, {304, false}, {404, false}, {500, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    FaultServer server([&](const std::string& head) {
      if (FaultServer::PathOf(head) == "/good") return FaultReply{FaultServer::Reply(200, "fine")};
      return FaultReply{FaultServer::Reply(c.status, "12345"), std::string::npos, FaultReply::End::Close};
    });
    auto session = Connected(server.Port());
    uint32_t value = 0;
    EXPECT_EQ(session->OpenRequest("/x", -1, -1, &value, 1), c.accepted);
    EXPECT_EQ(value, c.accepted ? 5u : static_cast<uint32_t>(c.status));
    session->CloseRequest();
    // The session stays usable after a refused reply.
    std::string body;
    ASSERT_TRUE(session->OpenRequest("/good", -1, -1, &value, 1));
    EXPECT_TRUE(session->ReadToStream(body, nullptr));
    EXPECT_EQ(body, "fine");
  }
}

TEST(HttpSessionRequest, ReplyWithoutContentLengthIsRefused) {
  for (std::string reply : {FaultServer::Reply(200, "abc", "Connection: close\r\n", false),
                            FaultServer::Reply(200, "3\r\nabc\r\n0\r\n\r\n", "Transfer-Encoding: chunked\r\n", false)}) {
    FaultServer server = Always(reply, FaultReply::End::Close);
    auto session = Connected(server.Port());
    uint32_t value = 77;
    EXPECT_FALSE(session->OpenRequest("/x", -1, -1, &value, 0));
    EXPECT_EQ(value, 77u);
    EXPECT_FALSE(session->Read(&value, 1));  // no request is left open
  }
}

TEST(HttpSessionRequest, RedirectsFollowedOnlyWhenAllowedAndOnlyToHttp) {
  FaultServer server([](const std::string& head) {
    std::string path = FaultServer::PathOf(head);
    if (path == "/old") return FaultReply{FaultServer::Reply(302, "moved", "Location: /new\r\n")};
    if (path == "/tls") return FaultReply{FaultServer::Reply(301, "", "Location: https://127.0.0.1/new\r\n")};
    if (path == "/new") return FaultReply{FaultServer::Reply(200, "final body")};
    return FaultReply{FaultServer::Reply(404, "")};
  });
  auto session = Connected(server.Port());
  uint32_t value = 0;
  EXPECT_FALSE(session->OpenRequest("/old", -1, -1, &value, 1));
  EXPECT_EQ(value, 302u);

  ASSERT_TRUE(session->OpenRequest("/old", -1, -1, &value, 0));
  EXPECT_EQ(value, 10u);
  std::string body;
  EXPECT_TRUE(session->ReadToStream(body, nullptr));
  EXPECT_EQ(body, "final body");
  session->CloseRequest();

  size_t before = server.Requests().size();
  EXPECT_FALSE(session->OpenRequest("/tls", -1, -1, &value, 0));
  EXPECT_EQ(server.Requests().size(), before + 1);
}

TEST(HttpSessionRequest, ConnectNeedsAnOpenSessionAndAHost) {
  KHttpSession session;
  EXPECT_FALSE(session.Connect("127.0.0.1", 80));
  ASSERT_TRUE(session.Open("OSTREND_PATCHER"));
  EXPECT_FALSE(session.Connect("", 80));
  EXPECT_FALSE(session.OpenRequest("/", -1, -1, nullptr, 0));
}

TEST(HttpSessionRequest, ProxyComesFromTheEnvironment) {
  FaultServer proxy = Always(FaultServer::Reply(200, "via proxy"));
  std::string address = "http://127.0.0.1:" + std::to_string(proxy.Port());
  setenv("http_proxy", address.c_str(), 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  KHttpSession session;
  ASSERT_TRUE(session.Open("OSTREND_PATCHER"));
  ASSERT_TRUE(session.Connect("files.example.invalid", 8080));
  bool opened = session.OpenRequest("/a.dat", -1, -1, nullptr, 0);
  unsetenv("http_proxy");
  ASSERT_TRUE(opened);
  std::string head = proxy.Requests().at(0);
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "GET http://files.example.invalid:8080/a.dat HTTP/1.1");
}

// A body cut short, for every read operation: false, never a wait.
TEST(HttpSessionBody, CutShortFailsEveryRead) {
  std::string body(100000, 'b');
  std::string reply = FaultServer::Reply(200, body);
  FaultServer server = Always(reply, FaultReply::End::Close, reply.size() - body.size() + 5000);
  testsupport::TempDir dir;
  std::vector<char> data(body.size());
  const std::function<bool(KHttpSession&)> reads[] = {
      [&](KHttpSession& s) { return s.Read(data.data(), static_cast<int32_t>(data.size())); },
      [&](KHttpSession& s) { std::string out; return s.ReadToStream(out, nullptr); },
      [&](KHttpSession& s) { return s.ReadToFile(nettest::CreateFile(dir / "f").get(), 100000, nullptr, 0, 100000); },
      [&](KHttpSession& s) { return s.ReadAllToFile(nettest::CreateFile(dir / "g").get(), nullptr); },
  };
  for (const auto& read : reads) {
    auto session = Connected(server.Port());
    ASSERT_TRUE(session->OpenRequest("/cut", -1, -1, nullptr, 0));
    EXPECT_FALSE(ResultWithin(*session, [&] { return read(*session); }));
    EXPECT_FALSE(session->Read(data.data(), 1));
  }
}

TEST(HttpSessionBody, ZeroLengthBody) {
  FaultServer server = Always(FaultServer::Reply(200, ""));
  auto session = Connected(server.Port());
  uint32_t value = 99;
  ASSERT_TRUE(session->OpenRequest("/empty", -1, -1, &value, 0));
  EXPECT_EQ(value, 0u);
  std::string out;
  std::vector<float> calls;
  EXPECT_TRUE(session->ReadToStream(out, [&](float f) { calls.push_back(f); return false; }));
  EXPECT_EQ(out, "");
  EXPECT_EQ(calls, (std::vector<float>{0.0f, 1.0f}));
  session->CloseRequest();

  testsupport::TempDir dir;
  ASSERT_TRUE(session->OpenRequest("/empty", -1, -1, nullptr, 0));
  auto file = nettest::CreateFile(dir / "empty");
  calls.clear();
  EXPECT_TRUE(session->ReadAllToFile(file.get(), [&](float f) { calls.push_back(f); return true; }));
  EXPECT_EQ(calls, (std::vector<float>{0.0f, 1.0f}));
  uint64_t length = 1;
  EXPECT_TRUE(file->Length(&length));
  EXPECT_EQ(length, 0u);
}

// A server that sends part of the body and then nothing. A whole-body request
// is never reported stalled; a ranged one is once it waited past the threshold.
// Either way a CloseRequest from another thread ends the read at once.
TEST(HttpSessionBody, StallWatchdog) {
  std::string reply = FaultServer::Reply(206, std::string(50000, 's'));
  FaultServer server = Always(reply, FaultReply::End::Stall, reply.size() - 40000);
  testsupport::TempDir dir;
  for (int32_t start : {-1, 10}) {
    SCOPED_TRACE(start);
    auto session = Connected(server.Port(), 150);
    ASSERT_TRUE(session->OpenRequest("/stall", start, -1, nullptr, 0));
    auto file = nettest::CreateFile(dir / "stall");
    std::atomic<bool> reading{true};
    std::thread watchdog([&] {
      bool seen = false;
      uint32_t began = platform::TickCount();
      // Long enough to see a stall of a ranged read; a whole-body read must stay unreported.
      while (reading && platform::TickCount() - began < (start < 0 ? 600u : 5000u) && !seen) {
        seen = session->IsStalled();
        platform::SleepMs(10);
      }
      EXPECT_EQ(seen, start > 0);
      session->CloseRequest();
    });
    bool result = ResultWithin(*session, [&] { return session->ReadAllToFile(file.get(), nullptr); });
    reading = false;
    watchdog.join();
    EXPECT_FALSE(result);
    uint64_t length = 0;
    EXPECT_TRUE(file->Length(&length));
    EXPECT_EQ(length, 10000u);
    EXPECT_FALSE(session->IsStalled());
    session->CloseRequest();
  }
}

TEST(HttpSessionDocuments, HostileLengthRefusedBeforeReading) {
  // The head announces more than a document may have, then the server stalls:
  // only a download that refuses without reading comes back.
  std::string head = "HTTP/1.1 200 X\r\nContent-Length: 67108865\r\n\r\nabc";
  FaultServer server = Always(head, FaultReply::End::Stall);
  auto session = Connected(server.Port());
  std::string document = "old";
  EXPECT_FALSE(ResultWithin(*session, [&] { return DownloadDocument(*session, "/big", 1, document); }));
  EXPECT_EQ(document, "");
}

// A server that accepts and then says nothing, or stops in the middle of a
// whole body, fails the transfer once twice the stall threshold has passed
// instead of holding the caller for ever.
TEST(HttpSessionBody, SilenceFailsAfterTheStallThreshold) {
  FaultServer silent = Always("", FaultReply::End::Stall);
  auto session = Connected(silent.Port(), 150);
  uint32_t value = 0;
  EXPECT_FALSE(ResultWithin(*session, [&] { return session->OpenRequest("/silent", -1, -1, &value, 0); }));

  std::string reply = FaultServer::Reply(200, std::string(50000, 's'));
  FaultServer stalling = Always(reply, FaultReply::End::Stall, reply.size() - 40000);
  session = Connected(stalling.Port(), 150);
  ASSERT_TRUE(session->OpenRequest("/stall", -1, -1, nullptr, 0));
  std::string body;
  EXPECT_FALSE(ResultWithin(*session, [&] { return session->ReadToStream(body, nullptr); }));
  EXPECT_FALSE(session->IsStalled());
}
