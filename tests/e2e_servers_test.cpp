// The real ostrend-patcher through other real servers than nginx: Apache httpd
// and lighttpd as origins, each also behind Varnish as a cache. Through each,
// an update (files downloaded whole, an archive merged from ranges), an
// up-to-date run and a verify run; behind the cache, a release published
// under a new path while the cache still holds the previous one, and a cache
// that still serves an older release to a player who has the newer one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "tests/support/PatcherProcess.h"
#include "tests/support/PublishStep.h"
#include "tests/support/ServerMatrix.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSettings.h"

namespace {

using testsupport::CServerDaemon;
using testsupport::Contains;
using testsupport::Publish;
using testsupport::ReadFile;
using testsupport::ServerKind;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

const std::string kPrivateKey = OSTREND_SOURCE_DIR "/tests/keys/TEST-ONLY-private.pk8.der";
const std::string kLoader = "data/xigncode/xldr_Ostrend_NA_loader_x64.exe";
// A guard against a hung child, not a measure of anything.
constexpr int kGiveUpMs = 180000;

std::vector<ArchiveItem> Script(const std::string& a) {
  return {{"a.lua", a, 0x5f000010, static_cast<int32_t>(a.size()), 0, "id-a"},
          {"b.lua", std::string(50000, 'b'), 0x5f000001, 50000, 0, "id-b"},
          {"c.lua", "print('c')", 0x5f000002, 10, 0, "id-c"}};
}

// Which servers stand between the patcher and the release.
struct Front {
  ServerKind origin;
  bool cached;  // behind Varnish
};

void PrintTo(const Front& front, std::ostream* out) {
  *out << testsupport::ServerName(front.origin) << (front.cached ? " behind Varnish" : "");
}

std::string FrontName(const ::testing::TestParamInfo<Front>& info) {
  return std::string(info.param.origin == ServerKind::Apache ? "Apache" : "Lighttpd") +
         (info.param.cached ? "BehindVarnish" : "");
}

class ServerMatrix : public ::testing::TestWithParam<Front> {
 protected:
  void SetUp() override {
    OSTREND_SKIP_WITHOUT_TEST_SETTINGS();
    for (ServerKind kind : {GetParam().origin, ServerKind::Varnish}) {
      if (const std::string missing = testsupport::MissingServer(kind); !missing.empty()) GTEST_SKIP() << missing;
    }
    for (const char* folder : {"install", "config", "state", "runtime", "www/Ostrend/PatchPath"}) {
      fs::create_directories(root / folder);
    }
    // Apache's workers (www-data when the tests run as root) read the release.
    fs::permissions(root.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    ASSERT_TRUE(WriteFile(Install(kLoader), "#!/bin/sh\ntouch \"$(dirname \"$0\")/launched\"\n"));
    ASSERT_EQ(chmod(Install(kLoader).c_str(), 0755), 0);
    origin = CServerDaemon::Origin(GetParam().origin, root / "www");
    ASSERT_TRUE(origin->Ok()) << origin->Error();
    if (GetParam().cached) {
      cache = CServerDaemon::Cache(origin->Port(), "/Ostrend/PatchPath/");
      ASSERT_TRUE(cache->Ok()) << cache->Error();
    }
  }

  std::string Install(const std::string& name = "") const { return root / ("install/" + name); }
  std::string Client(const std::string& name) const { return root / ("client/" + name); }
  uint16_t FrontPort() const { return cache ? cache->Port() : origin->Port(); }

  // Release `version` of the client, published under www/Ostrend/<path> with
  // the given serial, and the patch-path file pointed at it.
  void Publish(int version, const std::string& path, const std::string& serial) {
    const std::string v = std::to_string(version);
    ASSERT_TRUE(WriteFile(Client("data/q5.exe"), "the client program, version " + v));
    ASSERT_TRUE(WriteFile(Client("data/readme.txt"), "read me " + v));
    ASSERT_TRUE(WriteFile(Client("data/intro.ogg"), std::string(40000, 'o') + v));
    ASSERT_TRUE(WriteArchive(Client("data/script.vek"), ArchiveVersion::V07, Script("print('a" + v + "')")));
    const std::string release = root / ("www/Ostrend/" + path);
    fs::remove_all(release);
    ASSERT_EQ(testsupport::Publish({"release", "--key", kPrivateKey, "--packing", "2", "--client", v, "--serial",
                                    serial, root / "client", release}),
              0);
    ASSERT_EQ(testsupport::Publish({"patch-path", "http://127.0.0.1/Ostrend/" + path,
                                    root / "www/Ostrend/PatchPath/PatchPath_64.dat"}),
              0);
  }

  // One run through the server on port (the front by default); extra goes
  // into the environment.
  int Run(std::string* output, const std::vector<std::string>& extra = {}, uint16_t port = 0) {
    fs::remove(Install("data/xigncode/launched"));
    std::vector<std::string> environment;
    for (const std::string& entry : testsupport::PrivateEnvironment(root.Path())) {
      if (entry.rfind("OSTREND_TEST_HTTP_PORT=", 0) != 0) environment.push_back(entry);
    }
    environment.push_back("OSTREND_TEST_HTTP_PORT=" + std::to_string(port ? port : FrontPort()));
    environment.push_back("OSTREND_TEST_NET_LIMITS=retry=1");
    environment.insert(environment.end(), extra.begin(), extra.end());
    testsupport::CPatcherProcess::Options options;
    options.giveUpMs = kGiveUpMs;
    testsupport::CPatcherProcess run(OSTREND_PATCHER, Install(), environment, options);
    const int status = run.Finish();
    *output = run.Output();
    return status;
  }
  bool Launched() const { return fs::exists(Install("data/xigncode/launched")); }
  std::string Log() const { return ReadFile(root / "state/ostrend/patcher.log"); }
  // The installation holds release `version` of every file.
  void ExpectVersion(int version) {
    const std::string v = std::to_string(version);
    EXPECT_EQ(ReadFile(Install("data/q5.exe")), "the client program, version " + v);
    EXPECT_EQ(ReadFile(Install("data/readme.txt")), "read me " + v);
    EXPECT_TRUE(ReadFile(Install("data/intro.ogg")) == std::string(40000, 'o') + v);
    EXPECT_TRUE(ReadFile(Install("data/script.vek")) == ReadFile(Client("data/script.vek")));
  }
  // The origin's requests for files of a release (not its documents) from
  // index `from` of its log on.
  std::vector<std::string> DataRequests(size_t from) const {
    std::vector<std::string> found;
    const auto requests = origin->Requests();
    for (size_t i = from; i < requests.size(); ++i) {
      const std::string& uri = requests[i].uri;
      if (!Contains(uri, ".xml") && !Contains(uri, "PatchPath")) found.push_back(uri + " " + requests[i].range);
    }
    return found;
  }

  TempDir root;
  std::unique_ptr<CServerDaemon> origin;
  std::unique_ptr<CServerDaemon> cache;
};

TEST_P(ServerMatrix, UpdateUpToDateAndVerifyRuns) {
  Publish(2, "Patch", "200");
  // The previous version of the archive: a.lua changed since, c.lua new.
  ASSERT_TRUE(WriteArchive(Install("data/script.vek"), ArchiveVersion::V07,
                           {{"a.lua", "print('a1')", 0x5f000000, 11, 0, "id-a"}, Script("")[1]}));
  std::string output;
  ASSERT_EQ(Run(&output), 0) << output << Log();
  ExpectVersion(2);
  EXPECT_TRUE(Launched());
  if (!cache) {
    bool merged = false;
    for (const std::string& request : DataRequests(0)) merged |= Contains(request, "script.vek bytes=");
    EXPECT_TRUE(merged) << "the archive was rebuilt from ranges: " << ::testing::PrintToString(DataRequests(0));
  }

  // Up to date: only the documents are asked for.
  size_t seen = origin->Requests().size();
  ASSERT_EQ(Run(&output), 0) << output;
  EXPECT_TRUE(Launched());
  EXPECT_EQ(DataRequests(seen), std::vector<std::string>{});

  // A media file damaged in place (same length, same time), which only a
  // verify run reads again, and repairs.
  const std::string ogg = Install("data/intro.ogg");
  struct stat info {};
  ASSERT_EQ(stat(ogg.c_str(), &info), 0);
  ASSERT_TRUE(WriteFile(ogg, std::string(40001, '?')));
  const timespec times[2] = {info.st_atim, info.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, ogg.c_str(), times, 0), 0);
  ASSERT_EQ(Run(&output, {"OSTREND_VERIFY=1"}), 0) << output;
  ExpectVersion(2);
  EXPECT_TRUE(Launched());
}

// The cases of a cache in front of an origin.
class CachedServers : public ServerMatrix {};

// A new release under a new path, its patch-path file switched to it last:
// the cache, still holding every file of the previous release, fetches the
// new one's.
TEST_P(CachedServers, ANewPathReleaseBehindAWarmCache) {
  Publish(1, "Patch-1", "100");
  std::string output;
  ASSERT_EQ(Run(&output), 0) << output << Log();
  ExpectVersion(1);
  const size_t seen = origin->Requests().size();
  Publish(2, "Patch-2", "200");
  ASSERT_EQ(Run(&output), 0) << output << Log();
  ExpectVersion(2);
  EXPECT_TRUE(Launched());
  for (const std::string& request : DataRequests(seen)) EXPECT_TRUE(Contains(request, "/Ostrend/Patch-2/")) << request;
  EXPECT_FALSE(DataRequests(seen).empty());
}

// The player got release 2 from the origin, then meets the cache still
// holding release 1 at the same path: the game starts, nothing is
// downgraded, the log says why.
TEST_P(CachedServers, AStaleCacheNeverLocksOutAPlayerWhoUpdatedFirst) {
  Publish(1, "Patch", "100");
  std::string output;
  ASSERT_EQ(Run(&output), 0) << output << Log();
  Publish(2, "Patch", "200");
  ASSERT_EQ(Run(&output, {}, origin->Port()), 0) << output << Log();
  ExpectVersion(2);

  const size_t logged = Log().size();
  EXPECT_EQ(Run(&output), 0) << output << Log();
  EXPECT_TRUE(Launched());
  ExpectVersion(2);
  EXPECT_TRUE(Contains(Log().substr(logged), "manifest: serial 100 is older than the accepted 200")) << Log();
  EXPECT_TRUE(Contains(Log().substr(logged), "manifest: the server offers an older release")) << Log();
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerMatrix,
                         ::testing::Values(Front{ServerKind::Apache, false}, Front{ServerKind::Lighttpd, false},
                                           Front{ServerKind::Apache, true}, Front{ServerKind::Lighttpd, true}),
                         FrontName);
INSTANTIATE_TEST_SUITE_P(Servers, CachedServers,
                         ::testing::Values(Front{ServerKind::Apache, true}, Front{ServerKind::Lighttpd, true}),
                         FrontName);

}  // namespace
