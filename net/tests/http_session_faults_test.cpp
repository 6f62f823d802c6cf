// KHttpSession against the fault server: the request it sends, the reply heads
// it accepts, and bodies that end early or stall.
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <initializer_list>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "net/Download.h"
#include "net/HttpSession.h"
#include "net/tests/SessionTestSupport.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "tests/support/FaultServer.h"
#include "tests/support/FileReplies.h"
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
  const std::string resource(1000, 'r');
  FaultServer server([&](const std::string& head) { return patchtest::ServeFile(head, resource); });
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
    ASSERT_TRUE(session->OpenRequest("/r", c.start, c.length));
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
  KHttpSession::Reply reply;
  ASSERT_TRUE(session->OpenRequest("/r", 4, 3, &reply));
  EXPECT_EQ(reply.length, 10u);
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
    ASSERT_TRUE(session->OpenRequest("/a/../Bc%41?x=1&y", -1, -1));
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
  EXPECT_FALSE(session->OpenRequest("/a b", -1, -1));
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
    KHttpSession::Reply reply;
    EXPECT_EQ(session->OpenRequest("/x", -1, -1, &reply, KHttpSession::Redirects::Refuse), c.accepted);
    EXPECT_EQ(reply.length, c.accepted ? 5u : 0u);
    EXPECT_EQ(reply.refusedStatus, c.accepted ? 0u : static_cast<uint32_t>(c.status));
    // A refused status is the reason the log gives, after the request.
    EXPECT_EQ(session->FailureReason(), c.accepted ? "" : "GET /x: HTTP status " + std::to_string(c.status));
    session->CloseRequest();
    // The session stays usable after a refused reply.
    std::string body;
    ASSERT_TRUE(session->OpenRequest("/good", -1, -1, &reply, KHttpSession::Redirects::Refuse));
    EXPECT_TRUE(session->ReadToStream(body, nullptr));
    EXPECT_EQ(body, "fine");
  }
}

TEST(HttpSessionRequest, ReplyWithoutContentLengthIsRefused) {
  for (std::string reply : {FaultServer::Reply(200, "abc", "Connection: close\r\n", false),
                            FaultServer::Reply(200, "3\r\nabc\r\n0\r\n\r\n", "Transfer-Encoding: chunked\r\n", false)}) {
    FaultServer server = Always(reply, FaultReply::End::Close);
    auto session = Connected(server.Port());
    KHttpSession::Reply head{77, 77};
    EXPECT_FALSE(session->OpenRequest("/x", -1, -1, &head));
    EXPECT_EQ(head.length, 0u);
    EXPECT_EQ(head.refusedStatus, 0u);  // answered, but not refused by its status
    char byte = 0;
    EXPECT_FALSE(session->Read(&byte, 1));  // no request is left open
  }
}

TEST(HttpSessionRequest, RedirectsFollowedOnlyWhenAllowed) {
  FaultServer server([](const std::string& head) {
    std::string path = FaultServer::PathOf(head);
    if (path == "/old") return FaultReply{FaultServer::Reply(302, "moved", "Location: /new\r\n")};
    if (path == "/new") return FaultReply{FaultServer::Reply(200, "final body")};
    return FaultReply{FaultServer::Reply(404, "")};
  });
  auto session = Connected(server.Port());
  KHttpSession::Reply reply;
  EXPECT_FALSE(session->OpenRequest("/old", -1, -1, &reply, KHttpSession::Redirects::Refuse));
  EXPECT_EQ(reply.refusedStatus, 302u);

  ASSERT_TRUE(session->OpenRequest("/old", -1, -1, &reply));
  EXPECT_EQ(reply.length, 10u);
  std::string body;
  EXPECT_TRUE(session->ReadToStream(body, nullptr));
  EXPECT_EQ(body, "final body");
}

// Redirects that leave plain http on the session's port, or carry a user name,
// are refused before anything is sent to their target: the target server sees
// no connection at all. The target of each is a live server that would answer.
TEST(HttpSessionRequest, RedirectsStayOnPlainHttpAndTheSessionsPort) {
  FaultServer other([](const std::string&) { return FaultReply{FaultServer::Reply(200, "elsewhere")}; });
  std::atomic<uint16_t> ownPort{0};
  FaultServer server([&](const std::string& head) {
    const std::string path = FaultServer::PathOf(head);
    const std::string own = "127.0.0.1:" + std::to_string(ownPort.load());
    const std::string elsewhere = "127.0.0.1:" + std::to_string(other.Port());
    if (path == "/tls") return FaultReply{FaultServer::Reply(301, "", "Location: https://" + own + "/new\r\n")};
    if (path == "/port") return FaultReply{FaultServer::Reply(302, "", "Location: http://" + elsewhere + "/new\r\n")};
    if (path == "/user") return FaultReply{FaultServer::Reply(302, "", "Location: http://u:p@" + own + "/new\r\n")};
    if (path == "/same") return FaultReply{FaultServer::Reply(302, "", "Location: http://" + own + "/new\r\n")};
    return FaultReply{FaultServer::Reply(200, "here")};
  });
  ownPort = server.Port();
  // Short bounds: a TLS handshake with this plain server would wait for ever.
  KHttpSession::Limits limits;
  limits.headMs = 2000;
  auto session = std::make_unique<KHttpSession>(limits);
  ASSERT_TRUE(session->Open("OSTREND_PATCHER"));
  ASSERT_TRUE(session->Connect("127.0.0.1", server.Port()));
  for (auto [path, status] : {std::pair{"/tls", 301u}, std::pair{"/port", 302u}, std::pair{"/user", 302u}}) {
    SCOPED_TRACE(path);
    KHttpSession::Reply reply;
    EXPECT_FALSE(session->OpenRequest(path, -1, -1, &reply));
    EXPECT_EQ(reply.refusedStatus, status);
  }
  // Nothing reached the other port; on the own port every connection carried
  // a plain request (following to https would have opened one that carries
  // none), and no credentials were sent.
  EXPECT_EQ(other.Connections(), 0);
  EXPECT_EQ(server.Requests().size(), 3u);
  EXPECT_LE(server.Connections(), static_cast<int>(server.Requests().size()));
  for (const auto& head : server.Requests()) EXPECT_EQ(head.find("Authorization"), std::string::npos) << head;
  // The same redirect on plain http and the session's port is followed.
  std::string body;
  ASSERT_TRUE(DownloadDocument(*session, "/same", KHttpSession::Redirects::Follow, body));
  EXPECT_EQ(body, "here");
}

TEST(HttpSessionRequest, ConnectNeedsAnOpenSessionAndAHost) {
  KHttpSession session;
  EXPECT_FALSE(session.Connect("127.0.0.1", 80));
  ASSERT_TRUE(session.Open("OSTREND_PATCHER"));
  EXPECT_FALSE(session.Connect("", 80));
  EXPECT_FALSE(session.OpenRequest("/", -1, -1));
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
  bool opened = session.OpenRequest("/a.dat", -1, -1);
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
    ASSERT_TRUE(session->OpenRequest("/cut", -1, -1));
    EXPECT_FALSE(ResultWithin(*session, [&] { return read(*session); }));
    EXPECT_EQ(session->FailureReason().rfind("GET /cut: cut short after ", 0), 0u) << session->FailureReason();
    EXPECT_FALSE(session->Read(data.data(), 1));
  }
}

TEST(HttpSessionBody, ZeroLengthBody) {
  FaultServer server = Always(FaultServer::Reply(200, ""));
  auto session = Connected(server.Port());
  KHttpSession::Reply reply{99, 99};
  ASSERT_TRUE(session->OpenRequest("/empty", -1, -1, &reply));
  EXPECT_EQ(reply.length, 0u);
  EXPECT_EQ(reply.refusedStatus, 0u);
  std::string out;
  std::vector<float> calls;
  EXPECT_TRUE(session->ReadToStream(out, [&](float f) { calls.push_back(f); return false; }));
  EXPECT_EQ(out, "");
  EXPECT_EQ(calls, (std::vector<float>{0.0f, 1.0f}));
  session->CloseRequest();

  testsupport::TempDir dir;
  ASSERT_TRUE(session->OpenRequest("/empty", -1, -1));
  auto file = nettest::CreateFile(dir / "empty");
  calls.clear();
  EXPECT_TRUE(session->ReadAllToFile(file.get(), [&](float f) { calls.push_back(f); return true; }));
  EXPECT_EQ(calls, (std::vector<float>{0.0f, 1.0f}));
  uint64_t length = 1;
  EXPECT_TRUE(file->Length(&length));
  EXPECT_EQ(length, 0u);
}

// A server that sends part of the body and then nothing. A whole-body request
// is never reported stalled; a ranged one is once it waited past the
// threshold. Either way a CloseRequest from another thread ends the read at
// once: the session's own bounds are set far beyond the test's limit, so
// nothing else can end it in time.
TEST(HttpSessionBody, StallWatchdog) {
  const std::string body(50000, 's');
  FaultServer server([&](const std::string& head) {
    int64_t first = 0, last = 0;
    const bool ranged = patchtest::RequestedRange(head, &first, &last) || head.find("Range:bytes=10-") != std::string::npos;
    std::string reply = ranged ? FaultServer::Reply(206, body, "Content-Range: bytes 10-50009/50010\r\n")
                               : FaultServer::Reply(200, body);
    return FaultReply{reply, reply.size() - 40000, FaultReply::End::Stall};
  });
  testsupport::TempDir dir;
  KHttpSession::Limits limits;
  limits.stallMs = 150;
  limits.floorWindowMs = 60000;
  for (int32_t start : {-1, 10}) {
    SCOPED_TRACE(start);
    KHttpSession session(limits);
    ASSERT_TRUE(session.Open("OSTREND_PATCHER"));
    ASSERT_TRUE(session.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(session.OpenRequest("/stall", start, -1));
    auto file = nettest::CreateFile(dir / "stall");
    std::atomic<bool> reading{true};
    std::thread watchdog([&] {
      bool seen = false;
      uint32_t began = platform::TickCount();
      // Long enough to see a stall of a ranged read; a whole-body read must stay unreported.
      while (reading && platform::TickCount() - began < (start < 0 ? 600u : 5000u) && !seen) {
        seen = session.IsStalled();
        platform::SleepMs(10);
      }
      EXPECT_EQ(seen, start > 0);
      session.CloseRequest();
    });
    bool result = ResultWithin(session, [&] { return session.ReadAllToFile(file.get(), nullptr); },
                               std::chrono::seconds(6));
    reading = false;
    watchdog.join();
    EXPECT_FALSE(result);
    uint64_t length = 0;
    EXPECT_TRUE(file->Length(&length));
    EXPECT_EQ(length, 10000u);
    EXPECT_FALSE(session.IsStalled());
    session.CloseRequest();
  }
}

// A raised abort flag ends every wait of a session within a fraction of a
// second, whatever the server does: the head of a reply that never comes, and
// each read of a body that stopped. The session's own bounds are far away.
TEST(HttpSessionBody, AbortFlagEndsEveryWait) {
  FaultServer silent = Always("", FaultReply::End::Stall);
  const std::string reply = FaultServer::Reply(200, std::string(100000, 'a'));
  FaultServer stopped = Always(reply, FaultReply::End::Stall, reply.size() - 90000);
  testsupport::TempDir dir;
  std::vector<char> data(100000);
  const std::function<bool(KHttpSession&)> waits[] = {
      [&](KHttpSession& s) { return s.OpenRequest("/x", -1, -1); },
      [&](KHttpSession& s) { return s.OpenRequest("/x", -1, -1) && s.Read(data.data(), 100000); },
      [&](KHttpSession& s) { std::string out; return s.OpenRequest("/x", -1, -1) && s.ReadToStream(out, nullptr); },
      [&](KHttpSession& s) {
        return s.OpenRequest("/x", -1, -1) && s.ReadAllToFile(nettest::CreateFile(dir / "f").get(), nullptr);
      },
  };
  int index = 0;
  for (const auto& wait : waits) {
    SCOPED_TRACE(index);
    const uint16_t port = index++ == 0 ? silent.Port() : stopped.Port();
    std::atomic<bool> abort{false};
    KHttpSession session;
    session.SetAbortFlag(&abort);
    ASSERT_TRUE(session.Open("OSTREND_PATCHER"));
    ASSERT_TRUE(session.Connect("127.0.0.1", port));
    std::thread raiser([&] {
      platform::SleepMs(300);
      abort = 1;
    });
    const uint32_t began = platform::TickCount();
    EXPECT_FALSE(ResultWithin(session, [&] { return wait(session); }, std::chrono::seconds(5)));
    const uint32_t took = platform::TickCount() - began;
    raiser.join();
    EXPECT_GE(took, 300u);
    EXPECT_LT(took, 300u + 400u);
  }
}

// The host given to Connect is a host name or an address and nothing else.
TEST(HttpSessionRequest, HostTextIsOnlyAHost) {
  KHttpSession session;
  ASSERT_TRUE(session.Open("OSTREND_PATCHER"));
  for (const char* host : {"127.0.0.1", "patch.example.com", "my_host-1.example", "LOCALHOST"}) {
    EXPECT_TRUE(session.Connect(host, 80)) << host;
  }
  for (const char* host : {"", "h:8080", "h:8080#", "u:p@h", "u@h", "h/x", "h?x", "h#", "[::1]", "::1", "a b",
                           "h\n", "h\t", "h%41", "h\\x", "h\x7f", "h\xc3\xa9"}) {
    EXPECT_FALSE(session.Connect(host, 80)) << host;
  }
  EXPECT_FALSE(session.Connect("127.0.0.1", 0));
}

// A path goes out byte for byte, or is refused without anything being sent.
TEST(HttpSessionRequest, PathGoesOutExactlyOrNotAtAll) {
  FaultServer server = Always(FaultServer::Reply(200, "ok"));
  auto session = Connected(server.Port());
  const char* exact[] = {"/a/../Bc%41?x=1&y", "/./a//b", "//a", "/a\\b", "/a\"<>`{|}^", "/a?b?c", "/a?", "/a%zz",
                         "/~a'(!)*$&+,=:@[]"};
  for (const char* path : exact) {
    ASSERT_TRUE(session->OpenRequest(path, -1, -1)) << path;
    session->CloseRequest();
    const std::string head = server.Requests().back();
    EXPECT_EQ(head.substr(0, head.find("\r\n")), std::string("GET ") + path + " HTTP/1.1");
  }
  const size_t sent = server.Requests().size();
  for (const char* path : {"/a#b", "/a#", "/a b", "/a\tb", "/a\x7f", "/\xc3\xa9t\xc3\xa9", "", "a", "@evil/x",
                           "?x", ":81/x", "/a\r\nX: y"}) {
    EXPECT_FALSE(session->OpenRequest(path, -1, -1)) << path;
  }
  EXPECT_EQ(server.Requests().size(), sent);
}

TEST(HttpSessionDocuments, HostileLengthRefusedBeforeReading) {
  // The head announces more than a document may have, then the server stalls:
  // only a download that refuses without reading comes back.
  std::string head = "HTTP/1.1 200 X\r\nContent-Length: 67108865\r\n\r\nabc";
  FaultServer server = Always(head, FaultReply::End::Stall);
  auto session = Connected(server.Port());
  std::string document = "old";
  EXPECT_FALSE(ResultWithin(*session, [&] { return DownloadDocument(*session, "/big", KHttpSession::Redirects::Refuse, document); }));
  EXPECT_EQ(document, "");
}

// The bounds a test build may take from its environment only ever shorten.
TEST(HttpSessionLimits, TheEnvironmentOnlyShortens) {
  const KHttpSession::Limits product;
  KHttpSession::Limits got = ShortenLimits(product, "head=1500,document=1,per64k=-1,window=x,stall=0,floor=1");
  EXPECT_EQ(got.headMs, 1500u);
  EXPECT_EQ(got.floorWindowMs, product.floorWindowMs);
  EXPECT_EQ(got.stallMs, 0u);
  EXPECT_EQ(got.floorBytes, product.floorBytes);
  got = ShortenLimits(product, "window=2000,,=,stall=,head=4294967296");
  EXPECT_EQ(got.floorWindowMs, 2000u);
  EXPECT_EQ(got.headMs, product.headMs);
  EXPECT_EQ(got.stallMs, product.stallMs);
}

// Every read is held to the same rate floor, a document too: a body that
// arrives steadily above the floor is read whole however long it takes, and a
// read ends once the server falls below the floor. The floor here is 16 KiB/s
// over windows of half a second; the steady body comes at twice that, for
// about six windows.
TEST(HttpSessionLimits, DocumentsAndFilesAreHeldToTheSameRateFloor) {
  KHttpSession::Limits limits;
  limits.floorWindowMs = 500;
  limits.floorBytes = 8 << 10;
  const std::string body(96 << 10, 'd');
  struct Case {
    const char* name;
    size_t chunk;
    uint32_t everyMs;
    bool whole;
  } cases[] = {
      {"twice the floor", 4 << 10, 125, true},
      {"an eighth of the floor", 1 << 10, 500, false},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultReply paced(FaultServer::Reply(200, body));
    paced.script = {{testsupport::FaultStep::Kind::SendHead}, {testsupport::FaultStep::Kind::Trickle, c.chunk, c.everyMs}};
    FaultServer server([&](const std::string&) { return paced; });
    // The two reads side by side, each on a session of its own.
    auto readDocument = std::async(std::launch::async, [&] {
      KHttpSession session(limits);
      std::string document;
      const bool ok = session.Open("OSTREND_PATCHER") && session.Connect("127.0.0.1", server.Port()) &&
                      ResultWithin(session, [&] { return DownloadDocument(session, "/doc", KHttpSession::Redirects::Refuse, document); });
      return ok ? document.size() : size_t{0};
    });
    auto readFile = std::async(std::launch::async, [&] {
      KHttpSession session(limits);
      auto file = nettest::CreateFile(dir / "file");
      const bool ok = session.Open("OSTREND_PATCHER") && session.Connect("127.0.0.1", server.Port()) &&
                      session.OpenRequest("/file", -1, -1, nullptr, KHttpSession::Redirects::Refuse) &&
                      ResultWithin(session, [&] { return session.ReadAllToFile(file.get(), nullptr); });
      uint64_t length = 0;
      return ok && file->Length(&length) ? length : uint64_t{0};
    });
    EXPECT_EQ(readDocument.get(), c.whole ? body.size() : 0u);
    EXPECT_EQ(readFile.get(), c.whole ? body.size() : 0u);
  }
}
