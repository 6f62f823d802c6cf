// A release made by ostrend-publish, served by nginx, found through its
// patch-path file and fetched and verified by the patcher; then checked by
// ostrend-publish verify before and after one byte of one file changes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/PatchOptions.h"
#include "app/Patcher.h"
#include "archive/ArchiveFormat.h"
#include "archive/FileFingerprint.h"
#include "archive/Fingerprint.h"
#include "archive/TableCipher.h"
#include "meta/PatchInfo.h"
#include "meta/PatchInfoDoc.h"
#include "net/HttpSession.h"
#include "ostrend/BuildConfig.h"
#include "tests/support/FaultServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPort.h"
#include "tests/support/TestSettings.h"
#include "tools/Publish.h"
#include "tools/tests/PublishRun.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

int Publish(std::vector<std::string> args, std::string* out = nullptr) {
  args.insert(args.begin(), "ostrend-publish");
  std::ostringstream output, errors;
  const int status = RunPublish(args, output, errors, false);
  if (out) *out = output.str();
  return status;
}

}  // namespace

TEST(ReleaseEndToEnd, PublishedReleaseIsFetchedVerifiedAndGuarded) {
  OSTREND_SKIP_WITHOUT_TEST_SETTINGS();
  TempDir root;
  // The client as the publisher has it.
  const std::string client = root / "client";
  ASSERT_TRUE(WriteFile(client + "/Q5.exe", "the client"));
  ASSERT_TRUE(WriteFile(client + "/Data/Fonts/Main.ttf", std::string(70000, 'f')));
  ASSERT_TRUE(WriteArchive(client + "/Data/Script.vek", ArchiveVersion::V07,
                           {{"a.lua", "print(1)", 0x5f000000, 8, 0, "id1"},
                            {"b.lua", "print(2)", 0x5f000001, 8, 0, "id2"}}));
  ASSERT_EQ(Publish({"release", "--key", OSTREND_SOURCE_DIR "/tests/keys/TEST-ONLY-private.pk8.der",
                     "--packing", "12", "--client", "3456", client, root / "www/Ostrend/Patch"}),
            0);
  ASSERT_TRUE(std::filesystem::create_directories(root / "www/Ostrend/PatchPath"));
  ASSERT_EQ(Publish({"patch-path", "http://127.0.0.1/Ostrend/Patch",
                     root / "www/Ostrend/PatchPath/PatchPath_64.dat"}),
            0);

  testsupport::NginxServer server(root / "www", testsupport::PatcherPort());
  ASSERT_TRUE(server.Ok()) << server.Error();
  CPatcher patcher(root / "install", "patcher.exe");
  ASSERT_TRUE(patcher.session.Open("OSTREND_PATCHER"));
  ASSERT_TRUE(patcher.FetchPatchPath(
      std::string("http://") + buildconfig::kDownloadHost + "/Ostrend/PatchPath/PatchPath_64.dat",
      KHttpSession::Redirects::Refuse));
  EXPECT_EQ(patcher.patchPath, "/Ostrend/Patch/");
  ASSERT_TRUE(FetchPatchInfo(patcher.patchInfo, patcher.session, patcher.patchPath, invalidMarksKey, cacheMarksKey));

  // The patch info expects exactly what the patcher computes for the client's files.
  const std::pair<const char*, const char*> files[] = {
      {"data\\fonts\\main.ttf", "/Data/Fonts/Main.ttf"},
      {"data\\script.vek", "/Data/Script.vek"},
      {"q5.exe", "/Q5.exe"},
  };
  ASSERT_EQ(patcher.patchInfo.files.size(), std::size(files));
  for (const auto& [name, path] : files) {
    EXPECT_EQ(patcher.patchInfo.files[name], ComputeFingerprint(client + path, FingerprintStores{})) << name;
  }
  EXPECT_EQ(patcher.patchInfo.files["data\\script.vek"].checksumCount, 2);
  EXPECT_EQ(patcher.patchInfo.digests.size(), 2u);
  EXPECT_EQ(patcher.patchInfo.digests.count("main.ttf"), 1u);
  EXPECT_EQ(patcher.patchInfo.digests.count("q5.exe"), 0u);

  const std::string release = root / "www/Ostrend/Patch";
  const std::string publicKey = OSTREND_SOURCE_DIR "/tests/keys/TEST-ONLY-public.der";
  EXPECT_EQ(Publish({"verify", "--key", publicKey, release}), 0);
  std::string font = ReadFile(release + "/data/fonts/main.ttf");
  font[40000] = 'g';
  ASSERT_TRUE(WriteFile(release + "/data/fonts/main.ttf", font));
  std::string differences;
  EXPECT_EQ(Publish({"verify", "--key", publicKey, release}, &differences), 1);
  EXPECT_EQ(differences.rfind("data\\fonts\\main.ttf: fingerprint", 0), 0u) << differences;
}

// verify URL trusts no length a server states: a document longer than any
// patch info may be, or a file of another length than the signed patch info
// lists, is refused from its reply head, with nothing of its body read (the
// server here would send none, ever). A server that leaves a file's request
// unanswered is not asked for the files left, each of which would cost the
// full wait again.
TEST(ReleaseEndToEnd, VerifyByUrlRefusesALengthTheReleaseNeverHadAndStopsAtAServerThatStopsAnswering) {
  // Shorter waits where this process has not read the limits yet (a loopback build).
  setenv("OSTREND_TEST_NET_LIMITS", "head=1000,window=1000", 1);
  TempDir root;
  ASSERT_TRUE(WriteFile(root / "client/Q5.exe", "the client"));
  ASSERT_TRUE(WriteFile(root / "client/Data/Main.ttf", std::string(70000, 'f')));
  ASSERT_TRUE(WriteFile(root / "client/Data/One.txt", "one"));
  ASSERT_TRUE(WriteFile(root / "client/Data/Two.txt", "two"));
  ASSERT_EQ(Publish({"release", "--key", OSTREND_SOURCE_DIR "/tests/keys/TEST-ONLY-private.pk8.der", "--packing",
                     "1", "--client", "1", root / "client", root / "release"}),
            0);
  const std::string stated = "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n";
  struct Case {
    const char* name;
    std::string lied;   // request paths starting so are answered with reply, then silence
    std::string reply;
    std::string err;    // found in what verify printed on stderr
    std::string out;    // starts what it printed on stdout (then what the files missed cause)
    size_t asked;       // requests for the files under data/
    std::string also = "";  // found on stdout too
  };
  const Case cases[] = {
      {"patch info", "/r/patchinfo.xml", stated,
       "patchinfo.xml: served with 1073741824 bytes, more than a document may have", "", 0},
      {"check list", "/r/checkvek.xml", stated, "does not verify",
       "checkvek.xml: served with 1073741824 bytes, more than a document may have\n", 3},
      {"file", "/r/data/main.ttf", stated, "does not verify",
       "data\\main.ttf: served with 1073741824 bytes, the patch info lists 70000\n", 3},
      {"no answer", "/r/data/", "", "does not verify",
       "data\\main.ttf: GET /r/data/main.ttf: no reply head within ", 1,
       " ms\n3 more files not fetched: the server stopped answering\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::FaultServer server([&](const std::string& head) {
      const std::string path = testsupport::FaultServer::PathOf(head);
      if (path.rfind(c.lied, 0) == 0) {
        return testsupport::FaultReply(c.reply, std::string::npos, testsupport::FaultReply::End::Stall);
      }
      const std::string file = root / ("release" + path.substr(2));
      if (!std::filesystem::is_regular_file(file)) return testsupport::FaultReply(testsupport::FaultServer::Reply(404, ""));
      return testsupport::FaultReply(testsupport::FaultServer::Reply(200, ReadFile(file)));
    });
    ASSERT_TRUE(server.Ok());
    const publishtest::Outcome run = publishtest::Publish(
        {"verify", "--key", OSTREND_SOURCE_DIR "/tests/keys/TEST-ONLY-public.der",
         "http://127.0.0.1:" + std::to_string(server.Port()) + "/r/"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << run.out;
    EXPECT_NE(run.out.find(c.also), std::string::npos) << run.out;
    size_t asked = 0;
    for (const std::string& head : server.Requests()) asked += testsupport::FaultServer::PathOf(head).rfind("/r/data/", 0) == 0;
    EXPECT_EQ(asked, c.asked);
  }
}
