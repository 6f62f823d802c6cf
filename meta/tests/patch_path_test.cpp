// The patch-path file: fetched from nginx on the port compiled into the program.
#include <cstdint>
#include <gtest/gtest.h>

#include <string>
#include <memory>

#include "meta/PatchPath.h"
#include "net/HttpSession.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPort.h"
#include "tests/support/TestSettings.h"

namespace {

class PatchPathFile : public ::testing::Test {
 protected:
  void SetUp() override {
    OSTREND_SKIP_WITHOUT_TEST_SETTINGS(testsupport::kNeedsLoopbackHost);
    ASSERT_TRUE(testsupport::WriteFile(root / "Ostrend/Patch/checkvek.xml", "<list/>"));
    // The patcher's own URL is plain http on the compiled-in port.
    server = std::make_unique<testsupport::NginxServer>(
        root.Path(), testsupport::PatcherPort(), "location = /moved.dat { return 302 /pp/plain.dat; }");
    ASSERT_TRUE(server->Ok()) << server->Error();
    ASSERT_TRUE(patcher.session.Open("OSTREND_PATCHER"));
  }

  // Serves body as /pp/<name> and fetches it; the patcher starts from a known address.
  bool Fetch(const std::string& name, const std::string& body,
             KHttpSession::Redirects redirects = KHttpSession::Redirects::Refuse) {
    EXPECT_TRUE(testsupport::WriteFile(root / ("pp/" + name), body));
    return patcher.FetchPatchPath("http://127.0.0.1/pp/" + name, redirects);
  }

  testsupport::TempDir root;
  std::unique_ptr<testsupport::NginxServer> server;
  // The session and the patch server's address that the patch-path file fills in.
  struct {
    KHttpSession session;
    std::string patchHost;
    std::string patchPath;
    bool FetchPatchPath(const std::string& url, KHttpSession::Redirects redirects) {
      return ::FetchPatchPath(session, url, redirects, patchHost, patchPath);
    }
    bool Reconnect() { return ::Reconnect(session, patchHost); }
  } patcher;
};

}  // namespace

TEST_F(PatchPathFile, ParsingTable) {
  struct Case {
    const char* body;
    bool ok;
    const char* path;  // expected patchPath; the host is always 127.0.0.1
  } cases[] = {
      {"<http://127.0.0.1/Ostrend/Patch>", true, "/Ostrend/Patch/"},
      {"<http://127.0.0.1/Ostrend/Patch/>", true, "/Ostrend/Patch/"},
      {"# patch server\r\n<http://127.0.0.1/Ostrend/Patch/>\r\n", true, "/Ostrend/Patch/"},
      {"< http://127.0.0.1/Ostrend/Patch/>", true, "/Ostrend/Patch/"},
      {"<http://127.0.0.1/Ostrend/Patch >", true, "/Ostrend/Patch /"},
      {"<http://127.0.0.1/Ostrend/\nPatch>", true, "/Ostrend/\nPatch/"},
      {"<http://127.0.0.1/a<b>c>", true, "/a<b>c/"},
      {"> junk <http://127.0.0.1/Ostrend/Patch", true, "/Ostrend/Patch/"},
      {"<http://127.0.0.1>", true, "/"},
      {"<>", false, ""},
      {"", false, ""},
      {"http://127.0.0.1/Ostrend/Patch/", false, ""},
      {"<http://127.0.0.1/Ostrend/Patch/", false, ""},
      {"<nohost>", false, ""},
      // A host the session refuses to connect to is no patch server.
      {"<http://patch server/Ostrend/Patch/>", false, ""},
      {"<http://127.0.0.1:8080/Ostrend/Patch/>", false, ""},
      {"<http://user@127.0.0.1/Ostrend/Patch/>", false, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    patcher.patchHost = "previous.host";
    patcher.patchPath = "/previous/";
    ASSERT_EQ(Fetch("case" + std::to_string(n++) + ".dat", c.body), c.ok);
    EXPECT_EQ(patcher.patchHost, c.ok ? "127.0.0.1" : "previous.host");
    EXPECT_EQ(patcher.patchPath, c.ok ? c.path : "/previous/");
  }
}

TEST_F(PatchPathFile, LeavesTheSessionConnectedToThePatchServer) {
  ASSERT_TRUE(Fetch("plain.dat", "<http://127.0.0.1/Ostrend/Patch>"));
  std::string body;
  ASSERT_TRUE(patcher.session.OpenRequest(patcher.patchPath + "checkvek.xml", -1, -1, nullptr,
                                          KHttpSession::Redirects::Refuse));
  EXPECT_TRUE(patcher.session.ReadToStream(body, nullptr));
  EXPECT_EQ(body, "<list/>");
  // Reconnect gives a fresh connection to the same server, whatever was open.
  ASSERT_TRUE(patcher.session.OpenRequest(patcher.patchPath + "checkvek.xml", -1, -1, nullptr, KHttpSession::Redirects::Refuse));
  ASSERT_TRUE(patcher.Reconnect());
  body.clear();
  ASSERT_TRUE(patcher.session.OpenRequest(patcher.patchPath + "checkvek.xml", -1, -1, nullptr, KHttpSession::Redirects::Refuse));
  EXPECT_TRUE(patcher.session.ReadToStream(body, nullptr));
  EXPECT_EQ(body, "<list/>");
}

TEST_F(PatchPathFile, TransferFailures) {
  ASSERT_TRUE(testsupport::WriteFile(root / "pp/plain.dat", "<http://127.0.0.1/Ostrend/Patch>"));
  // A missing file, and a redirect while redirects are off.
  EXPECT_FALSE(patcher.FetchPatchPath("http://127.0.0.1/pp/missing.dat", KHttpSession::Redirects::Refuse));
  EXPECT_FALSE(patcher.FetchPatchPath("http://127.0.0.1/moved.dat", KHttpSession::Redirects::Refuse));
  EXPECT_TRUE(patcher.FetchPatchPath("http://127.0.0.1/moved.dat", KHttpSession::Redirects::Follow));
  // A URL that does not split, and an https URL (its host is empty).
  EXPECT_FALSE(patcher.FetchPatchPath("http://127.0.0.1", KHttpSession::Redirects::Refuse));
  EXPECT_FALSE(patcher.FetchPatchPath("https://127.0.0.1/pp/plain.dat", KHttpSession::Redirects::Refuse));
  // A file over 1 MiB is refused; one of exactly 1 MiB is read.
  std::string body = "<http://127.0.0.1/big>";
  body.resize(1 << 20, ' ');
  EXPECT_TRUE(Fetch("limit.dat", body));
  EXPECT_EQ(patcher.patchPath, "/big/");
  body.push_back(' ');
  patcher.patchPath = "/previous/";
  EXPECT_FALSE(Fetch("over.dat", body));
  EXPECT_EQ(patcher.patchPath, "/previous/");
}
