// The real ostrend-patcher, run without a display against a release made by
// ostrend-publish and served by nginx on the port compiled into the program.
// The anti-cheat loader is a stand-in script that records its working folder
// and arguments.
#include <cstdlib>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <initializer_list>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <type_traits>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/FileFingerprint.h"
#include "archive/Fingerprint.h"
#include "meta/PatchInfo.h"
#include "meta/PatchInfoDoc.h"
#include "meta/Signature.h"
#include "ostrend/BuildConfig.h"
#include "platform/NamedMutex.h"
#include "tests/support/ForeignTable.h"
#include "tests/support/NginxServer.h"
#include "tests/support/PatcherProcess.h"
#include "tests/support/PublishStep.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPort.h"
#include "tests/support/TestSettings.h"
#include "tools/Publish.h"
#include "tools/Release.h"
#include "tools/tests/PublishRun.h"

extern char** environ;

namespace {

using testsupport::CPatcherProcess;
using testsupport::Contains;
using testsupport::Lines;
using testsupport::Publish;
using testsupport::CSmallDisk;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::string kToken = buildconfig::kLaunchToken;
const std::string kTestPrivateKey = OSTREND_SOURCE_DIR "/tests/keys/TEST-ONLY-private.pk8.der";
const std::string kTestPublicKey = OSTREND_SOURCE_DIR "/tests/keys/TEST-ONLY-public.der";
const std::string kLoader = "data/xigncode/xldr_Ostrend_NA_loader_x64.exe";
// A guard against a hung child, not a measure of anything.
constexpr int kGiveUpMs = 180000;

// One run of the patcher (onTerminal: on a pseudo-terminal of its own, as its
// standard streams and controlling terminal).
CPatcherProcess::Options RunOptions(const std::vector<std::string>& args, bool onTerminal = false) {
  CPatcherProcess::Options options;
  options.args = args;
  options.onTerminal = onTerminal;
  options.giveUpMs = kGiveUpMs;
  return options;
}

class PatcherEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    OSTREND_SKIP_WITHOUT_TEST_SETTINGS();
    for (const char* folder : {"client", "install", "config", "state", "runtime"}) {
      std::filesystem::create_directories(root / folder);
    }
    // A small client: the program, an archive, a support library and a file in
    // folders an installation does not have yet.
    Client("data/q5.exe", "the client program");
    Client("data/supportfiles/render.dl-", "render library");
    Client("data/new/deep/readme.txt", "new in this version");
    ASSERT_TRUE(WriteArchive(root / "client/data/script.vek", ArchiveVersion::V07, ScriptV2()));
  }

  void Client(const std::string& name, const std::string& content) {
    ASSERT_TRUE(WriteFile(root / ("client/" + name), content));
  }
  static std::vector<ArchiveItem> ScriptV2() {
    return {{"a.lua", "print('a2')", 0x5f000010, 11, 0, "id-a"},
            {"b.lua", std::string(5000, 'b'), 0x5f000001, 5000, 0, "id-b"},
            {"c.lua", "print('c')", 0x5f000002, 10, 0, "id-c"}};
  }

  // Publishes the client folder as the release and starts nginx on it.
  void Serve(const std::string& serverConfig = "") {
    ASSERT_EQ(Publish({"release", "--key", OSTREND_SOURCE_DIR "/tests/keys/TEST-ONLY-private.pk8.der", "--packing",
                       "2", "--client", "7", root / "client", Release()}),
              0);
    std::filesystem::create_directories(root / "www/Ostrend/PatchPath");
    ASSERT_EQ(Publish({"patch-path", "http://127.0.0.1/Ostrend/Patch", PatchPathFile()}), 0);
    server = std::make_unique<testsupport::NginxServer>(root / "www", testsupport::PatcherPort(), serverConfig);
    ASSERT_TRUE(server->Ok()) << server->Error();
  }
  std::string Release() const { return root / "www/Ostrend/Patch"; }
  std::string PatchPathFile() const { return root / "www/Ostrend/PatchPath/PatchPath_64.dat"; }
  std::string Install(const std::string& name = "") const { return root / ("install/" + name); }

  // A release whose patcher is this program with bytes appended (which it
  // still runs with), served, with the loader and this program installed:
  // a run updates the patcher first. Returns the new patcher's bytes.
  std::string ServeANewerPatcher() {
    const std::string current = ReadFile(OSTREND_PATCHER);
    EXPECT_FALSE(current.empty());
    const std::string next = current + std::string("\n-- next version --\n");
    Client("ostrend-patcher", next);
    Serve();
    InstallLoader();
    EXPECT_TRUE(WriteFile(Install("ostrend-patcher"), current));
    EXPECT_EQ(chmod(Install("ostrend-patcher").c_str(), 0755), 0);
    return next;
  }

  void InstallLoader() {
    const std::string path = Install(kLoader);
    ASSERT_TRUE(WriteFile(path,
                          "#!/bin/sh\n"
                          "record=\"$(dirname \"$0\")/launch.record\"\n"
                          "pwd > \"$record.part\"\n"
                          "for argument in \"$@\"; do printf '%s\\n' \"$argument\" >> \"$record.part\"; done\n"
                          "mv \"$record.part\" \"$record\"\n"));
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }
  // Serves the client folder as it stands, installs it, and keeps that release
  // at OldRelease() while the same client is released again in its place.
  void InstallOldRelease() {
    Serve();
    InstallLoader();
    std::filesystem::rename(Release(), OldRelease());
    ASSERT_EQ(
        Publish({"release", "--key", kTestPrivateKey, "--packing", "2", "--client", "7", root / "client", Release()}),
        0);
    std::string output;
    ASSERT_EQ(Run({}, &output), 0) << output;  // the installation now matches the old release
  }
  std::string OldRelease() const { return root / "www/Ostrend/Old"; }
  // The loader's working folder, then its arguments; empty when it never ran.
  std::vector<std::string> LaunchRecord() const {
    return Lines(ReadFile(Install("data/xigncode/launch.record")));
  }

  // Without the product's waits between attempts, unless a test sets
  // productWaits: the tests whose point is their length.
  std::vector<std::string> Environment() const {
    std::vector<std::string> environment = testsupport::PrivateEnvironment(root.Path());
    if (!productWaits) environment.push_back("OSTREND_TEST_NET_LIMITS=retry=1,retrymax=50");
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    return environment;
  }
  std::unique_ptr<CPatcherProcess> Start(const std::vector<std::string>& args = {}, std::string program = OSTREND_PATCHER,
                                     bool onTerminal = false) {
    return std::make_unique<CPatcherProcess>(program, Install(), Environment(), RunOptions(args, onTerminal));
  }
  int Run(const std::vector<std::string>& args = {}, std::string* output = nullptr) {
    auto run = Start(args);
    const int status = run->Finish();
    if (output) *output = run->Output();
    return status;
  }

  // Requests for uri that the server has logged.
  size_t RequestsFor(const std::string& uri, size_t atLeast = 0) const {
    size_t count = 0;
    for (const auto& request : server->Requests(atLeast)) count += request.uri == uri;
    return count;
  }

  TempDir root;
  std::unique_ptr<testsupport::NginxServer> server;
  bool productWaits = false;
  std::vector<std::string> extraEnvironment;  // after the test's own
};

TEST_F(PatcherEndToEnd, FreshInstallationIsPatchedAndLaunchedThenFoundComplete) {
  Serve();
  InstallLoader();
  std::string output;
  EXPECT_EQ(Run({"-x", "two words"}, &output), 0) << output;

  for (const char* name : {"data/q5.exe", "data/supportfiles/render.dl-", "data/new/deep/readme.txt", "data/script.vek"}) {
    EXPECT_TRUE(ReadFile(Install(name)) == ReadFile(root / (std::string("client/") + name))) << name;
  }
  EXPECT_EQ(ReadFile(Install("data/render.dll")), "render library");
  EXPECT_EQ(LaunchRecord(), (std::vector<std::string>{Install("data"), Install("data/q5.exe"), "-x", "two words", kToken}));
  EXPECT_TRUE(Contains(output, "Patch is completed.\n")) << output;
  EXPECT_TRUE(Contains(output, "File 100% / Total 100%\n")) << output;
  EXPECT_FALSE(Contains(output, kToken));
  const std::string log = ReadFile(root / "state/ostrend/patcher.log");
  EXPECT_TRUE(Contains(log, "launch: the client was started")) << log;
  EXPECT_FALSE(Contains(log, kToken));

  // Everything matches now: completed at once, nothing downloaded, started again.
  const size_t before = server->Requests().size();
  ASSERT_TRUE(std::filesystem::remove(Install("data/xigncode/launch.record")));
  EXPECT_EQ(Run({}, &output), 0) << output;
  const auto requests = server->Requests(before + 5);
  for (size_t i = before; i < requests.size(); ++i) {
    EXPECT_TRUE(requests[i].uri == "/Ostrend/PatchPath/PatchPath_64.dat" ||
                requests[i].uri == "/Ostrend/Patch/checkvek.xml" || requests[i].uri == "/Ostrend/Patch/patchinfo.xml" ||
                requests[i].uri == "/Ostrend/Patch/manifest.xml" || requests[i].uri == "/Ostrend/Patch/manifest.xml.sig")
        << requests[i].uri;
  }
  EXPECT_TRUE(Contains(output, "Patch is completed.\nFile 100% / Total 100%\n")) << output;
  EXPECT_EQ(LaunchRecord(), (std::vector<std::string>{Install("data"), Install("data/q5.exe"), kToken}));
}

// A new player starts from an empty folder: the release's loader is a script
// that runs the client, itself a script; the release format carries no modes,
// so both must be made runnable as they are installed, and an ELF file too,
// while other files are not. A replacement keeps the mark; a loader an earlier
// patcher left unmarked is marked when it is started.
TEST_F(PatcherEndToEnd, NewPlayerFromAnEmptyFolderStartsTheGameThroughAScriptLoader) {
  const auto clientScript = [](const std::string& version) {
    return "#!/bin/sh\n"
           "record=\"$(dirname \"$0\")/client.record\"\n"
           "{ echo " + version + "; pwd; for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done; } > \"$record.part\"\n"
           "mv \"$record.part\" \"$record\"\n";
  };
  Client(kLoader, "#!/bin/sh\nclient=\"$1\"; shift\nexec \"$client\" \"$@\"\n");
  Client("data/q5.exe", clientScript("one"));
  Client("data/bin/helper", std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(64, '\0'));
  Client("data/tool.cfg", "settings, run by nobody");
  Serve();
  ASSERT_TRUE(std::filesystem::is_empty(Install()));

  const auto clientRecord = [this] { return Lines(ReadFile(Install("data/client.record"))); };
  const auto mode = [this](const std::string& name) {
    struct stat st {};
    EXPECT_EQ(stat(Install(name).c_str(), &st), 0) << name;
    return st.st_mode & 0777;
  };
  std::string output;
  EXPECT_EQ(Run({"-x"}, &output), 0) << output;
  EXPECT_EQ(clientRecord(), (std::vector<std::string>{"one", Install("data"), "-x", kToken})) << output;
  // Installed under the lower-case name the release gives every file.
  const std::string loader = "data/xigncode/xldr_ostrend_na_loader_x64.exe";
  for (const std::string& name : {loader, std::string("data/q5.exe"), std::string("data/bin/helper")}) {
    EXPECT_EQ(mode(name) & 0111, 0111u) << name;
  }
  EXPECT_EQ(mode("data/tool.cfg") & 0111, 0u);
  EXPECT_EQ(mode("data/new/deep/readme.txt") & 0111, 0u);

  // A new client replaces the old one and is runnable in its turn; a file the
  // player made runnable stays so when replaced by content that does not say.
  Client("data/q5.exe", clientScript("two"));
  Client("data/tool.cfg", "other settings");
  ASSERT_EQ(chmod(Install("data/tool.cfg").c_str(), 0750), 0);
  std::filesystem::remove_all(Release());
  ASSERT_EQ(Publish({"release", "--key", kTestPrivateKey, "--packing", "2", "--client", "8", root / "client", Release()}),
            0);
  ASSERT_TRUE(std::filesystem::remove(Install("data/client.record")));
  EXPECT_EQ(Run({}, &output), 0) << output;
  EXPECT_EQ(clientRecord(), (std::vector<std::string>{"two", Install("data"), kToken})) << output;
  EXPECT_EQ(mode("data/q5.exe") & 0111, 0111u);
  EXPECT_EQ(ReadFile(Install("data/tool.cfg")), "other settings");
  EXPECT_EQ(mode("data/tool.cfg") & 0111, 0111u);

  // Installed up to date but unmarked, as an earlier patcher left it.
  ASSERT_EQ(chmod(Install(loader).c_str(), 0644), 0);
  ASSERT_TRUE(std::filesystem::remove(Install("data/client.record")));
  EXPECT_EQ(Run({}, &output), 0) << output;
  EXPECT_EQ(clientRecord(), (std::vector<std::string>{"two", Install("data"), kToken})) << output;
}

TEST_F(PatcherEndToEnd, ArchivesAreMergedAndADamagedOneIsReplaced) {
  ASSERT_TRUE(WriteArchive(root / "client/data/sound.vek", ArchiveVersion::V07,
                           {{"hit.wav", std::string(3000, 'w'), 0x5f000020, 3000, 0, "id-w"}}));
  Serve();
  InstallLoader();
  // The previous version of script.vek (a.lua changed since, c.lua new), and a
  // sound.vek that is not an archive at all.
  ASSERT_TRUE(WriteArchive(Install("data/script.vek"), ArchiveVersion::V07,
                           {{"a.lua", "print('a1')", 0x5f000000, 11, 0, "id-a"}, ScriptV2()[1]}));
  ASSERT_TRUE(WriteFile(Install("data/sound.vek"), "damaged beyond reading"));

  std::string output;
  EXPECT_EQ(Run({}, &output), 0) << output;
  for (const char* name : {"data/script.vek", "data/sound.vek"}) {
    EXPECT_EQ(ComputeFingerprint(Install(name), FingerprintStores{}), ComputeFingerprint(Release() + "/" + name, FingerprintStores{})) << name;
  }
  bool merged = false, replaced = false;
  for (const auto& request : server->Requests()) {
    merged |= request.uri == "/Ostrend/Patch/data/script.vek" && request.range != "-";
    replaced |= request.uri == "/Ostrend/Patch/data/sound.vek" && request.range == "-";
  }
  EXPECT_TRUE(merged);
  EXPECT_TRUE(replaced);
  EXPECT_EQ(LaunchRecord().size(), 3u);
}

// A server that ignores ranges (nginx with max_ranges 0, like several small
// servers) answers each with the whole file: once the table's range comes back
// whole, the archive is downloaded whole once instead of merged range by range.
TEST_F(PatcherEndToEnd, AServerThatIgnoresRangesSendsAnArchiveWholeOnce) {
  Serve("max_ranges 0;");
  InstallLoader();
  // The previous version: a.lua changed and c.lua new, two ranges apart.
  ASSERT_TRUE(WriteArchive(Install("data/script.vek"), ArchiveVersion::V07,
                           {{"a.lua", "print('a1')", 0x5f000000, 11, 0, "id-a"}, ScriptV2()[1]}));
  std::string output;
  EXPECT_EQ(Run({}, &output), 0) << output;
  EXPECT_TRUE(ReadFile(Install("data/script.vek")) == ReadFile(Release() + "/data/script.vek"));
  // The table's request (answered whole, read up to the table's end) and one
  // whole download.
  std::vector<std::string> ranges;
  for (const auto& request : server->Requests()) {
    if (request.uri == "/Ostrend/Patch/data/script.vek") ranges.push_back(request.range);
  }
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-71", "-"}));
  EXPECT_EQ(LaunchRecord().size(), 3u);
}

// A run says what it did, on its closing line and in the log: files downloaded
// whole, archives rebuilt, and files of a release the installation already
// held repaired, with the bytes actually fetched (a merge fetches only what
// differs), not the files' listed sizes.
TEST_F(PatcherEndToEnd, TheClosingLineAndTheLogSayWhatWasDownloadedRebuiltAndRepaired) {
  Client("data/big.dat", std::string(300000, 'd'));
  ASSERT_TRUE(WriteArchive(root / "client/data/script.vek", ArchiveVersion::V07,
                           {ScriptV2()[0], ScriptV2()[1], ScriptV2()[2],
                            {"d.lua", std::string(400000, 'e'), 0x5f000003, 400000, 0, "id-d"}}));
  Serve();
  InstallLoader();
  // An earlier script.vek with the large entry already in it: only a.lua and c.lua differ.
  ASSERT_TRUE(WriteArchive(Install("data/script.vek"), ArchiveVersion::V07,
                           {{"a.lua", "print('a1')", 0x5f000000, 11, 0, "id-a"}, ScriptV2()[1],
                            {"d.lua", std::string(400000, 'e'), 0x5f000003, 400000, 0, "id-d"}}));
  // Body bytes of the files' requests from the from-th request on.
  const auto fileBytes = [this](size_t from) {
    int64_t sum = 0;
    const auto requests = server->Requests(from);
    for (size_t i = from; i < requests.size(); ++i) {
      if (requests[i].uri.rfind("/Ostrend/Patch/data/", 0) == 0) sum += requests[i].bytesSent;
    }
    return sum;
  };
  const auto logLines = [this](const std::string& head) {
    std::vector<std::string> found;
    for (const std::string& line : Lines(ReadFile(root / "state/ostrend/patcher.log"))) {
      if (const size_t at = line.find(head); at != std::string::npos) found.push_back(line.substr(at));
    }
    return found;
  };

  std::string output;
  EXPECT_EQ(Run({}, &output), 0) << output;
  const int64_t first = fileBytes(0);
  EXPECT_LT(first, 300000 + 400000) << "the merge fetched the large entry";
  EXPECT_TRUE(Contains(output, "\nPatched 5 files (4 downloaded, 1 rebuilt), ")) << output;
  EXPECT_EQ(logLines("patching: completed"),
            (std::vector<std::string>{"patching: completed: 4 downloaded, 1 rebuilt; " + std::to_string(first) +
                                      " byte(s) fetched"}));

  // The same release again, with a file damaged: repaired, and said so.
  std::string damaged = ReadFile(Install("data/big.dat"));
  damaged[1000] = 'x';
  ASSERT_TRUE(WriteFile(Install("data/big.dat"), damaged));
  const size_t before = server->Requests().size();
  EXPECT_EQ(Run({}, &output), 0) << output;
  const int64_t second = fileBytes(before);
  EXPECT_EQ(second, 300000);
  EXPECT_TRUE(Contains(output, "\nPatched 1 file (1 repaired), 293 KB fetched in ")) << output;
  EXPECT_EQ(logLines("patching: completed").back(), "patching: completed: 1 repaired; 300000 byte(s) fetched");
}

// What `ostrend-publish diff` says a player on the old release will download
// is what the patcher then fetches from the server, byte for byte: whole files
// and archive entries as the merge fetches them. `verify URL` judges what the
// server serves: the release as served verifies, and a file the server
// serves other than the release holds (a stale cache) is named.
TEST_F(PatcherEndToEnd, DiffForetellsTheBytesFetchedAndVerifyJudgesWhatIsServed) {
  const std::vector<ArchiveItem> oldScript = {{"a.lua", "print('a1')", 0x5f000000, 11, 0, "id-a"},
                                              ScriptV2()[1],
                                              {"d.lua", std::string(200000, 'e'), 0x5f000003, 200000, 0, "id-d"},
                                              {"f.lua", std::string(3000, 'f'), 0x5f000005, 3000, 0, "id-f"}};
  ASSERT_TRUE(WriteArchive(root / "client/data/script.vek", ArchiveVersion::V07, oldScript));
  Client("data/gone.txt", "only in the old release");
  InstallOldRelease();
  const std::string older = OldRelease();
  std::string output;

  // The new release: a.lua and f.lua changed in the archive, c.lua added, a file
  // changed, one added and one removed.
  ASSERT_TRUE(WriteArchive(root / "client/data/script.vek", ArchiveVersion::V07,
                           {ScriptV2()[0], ScriptV2()[1], ScriptV2()[2], oldScript[2],
                            {"f.lua", std::string(3000, 'g'), 0x5f000006, 3000, 0, "id-f"}}));
  Client("data/q5.exe", "the client program, version 2");
  Client("data/added.txt", "new in this release");
  std::filesystem::remove(root / "client/data/gone.txt");
  std::filesystem::remove_all(Release());
  ASSERT_EQ(Publish({"release", "--key", kTestPrivateKey, "--packing", "2", "--client", "8", root / "client", Release()}),
            0);
  const publishtest::Outcome diff = publishtest::Publish({"diff", "--key", kTestPublicKey, older, Release()});
  ASSERT_EQ(diff.status, 0) << diff.err;
  const std::smatch found = [&] {
    std::smatch match;
    std::regex_search(diff.out, match, std::regex(R"(\n1 added, 2 changed, 1 removed; a player on .* downloads (\d+) bytes\n$)"));
    return match;
  }();
  ASSERT_FALSE(found.empty()) << diff.out;
  EXPECT_TRUE(Contains(diff.out, "removed  data\\gone.txt (stays on players' disks)\n")) << diff.out;
  EXPECT_TRUE(Contains(diff.out, "changed  data\\script.vek: ")) << diff.out;
  EXPECT_TRUE(Contains(diff.out, " (merged: 3 of 5 entries in 3 range requests, with the table)\n")) << diff.out;

  const size_t before = server->Requests().size();
  ASSERT_EQ(Run({}, &output), 0) << output;
  int64_t fetched = 0;
  const auto requests = server->Requests(before);
  for (size_t i = before; i < requests.size(); ++i) {
    if (requests[i].uri.rfind("/Ostrend/Patch/data/", 0) == 0) fetched += requests[i].bytesSent;
  }
  EXPECT_EQ(std::to_string(fetched), found[1].str()) << diff.out;

  // Served as published: verified. Then the server hands out another q5.exe.
  const std::string url = "http://127.0.0.1:" + std::to_string(testsupport::PatcherPort()) + "/Ostrend/Patch/";
  const publishtest::Outcome served = publishtest::Publish({"verify", "--key", kTestPublicKey, url});
  EXPECT_EQ(served.status, 0) << served.out << served.err;
  EXPECT_TRUE(Contains(served.out, url + ": verified as served, manifest serial ")) << served.out;
  ASSERT_TRUE(WriteFile(Release() + "/data/q5.exe", "the client program, version 1"));
  const publishtest::Outcome stale = publishtest::Publish({"verify", "--key", kTestPublicKey, url});
  EXPECT_EQ(stale.status, 1) << stale.out << stale.err;
  EXPECT_TRUE(Contains(stale.out, "data\\q5.exe: ")) << stale.out;
  ASSERT_TRUE(std::filesystem::remove(Release() + "/data/added.txt"));
  const publishtest::Outcome missing = publishtest::Publish({"verify", "--key", kTestPublicKey, url});
  EXPECT_TRUE(Contains(missing.out, "data\\added.txt: HTTP status 404") ||
              Contains(missing.out, "data\\added.txt: GET /Ostrend/Patch/data/added.txt")) << missing.out;
}

// An archive whose table the merge cannot rebuild byte for byte (another
// packer's text of the same entries) is downloaded whole after its header and
// table were read: diff counts those bytes too.
TEST_F(PatcherEndToEnd, DiffCountsTheTableReadBeforeAnArchiveIsDownloadedWhole) {
  InstallOldRelease();
  const std::string older = OldRelease();
  std::string output;

  // The same entries but one, in a table text with a tab where the packer writes a blank.
  const std::string bytes = testsupport::WithForeignTableText(
      ArchiveVersion::V07, ComposeArchive(ArchiveVersion::V07, {ScriptV2()[0], ScriptV2()[1],
                                                                {"c.lua", "print('c3')", 0x5f000012, 11, 0, "id-c"}}));
  ASSERT_FALSE(bytes.empty());
  ASSERT_TRUE(WriteFile(root / "client/data/script.vek", bytes));
  std::filesystem::remove_all(Release());
  ASSERT_EQ(Publish({"release", "--key", kTestPrivateKey, "--packing", "2", "--client", "8", root / "client", Release()}),
            0);
  const publishtest::Outcome diff = publishtest::Publish({"diff", "--key", kTestPublicKey, older, Release()});
  ASSERT_EQ(diff.status, 0) << diff.err;
  std::smatch found;
  ASSERT_TRUE(std::regex_search(diff.out, found, std::regex(R"(\n?0 added, 1 changed, 0 removed; .* downloads (\d+) bytes\n$)")))
      << diff.out;
  EXPECT_TRUE(Contains(diff.out, "changed  data\\script.vek: ")) << diff.out;

  const size_t before = server->Requests().size();
  ASSERT_EQ(Run({}, &output), 0) << output;
  EXPECT_EQ(ReadFile(Install("data/script.vek")), ReadFile(root / "client/data/script.vek"));
  int64_t fetched = 0;
  const auto requests = server->Requests(before);
  for (size_t i = before; i < requests.size(); ++i) {
    if (requests[i].uri.rfind("/Ostrend/Patch/data/", 0) == 0) fetched += requests[i].bytesSent;
  }
  EXPECT_EQ(std::to_string(fetched), found[1].str()) << diff.out;
}

// The README's publisher steps as written, in fresh folders: archives packed
// into the client folder, a release in a folder of its own, the installed
// nginx configuration serving it as it stands (only its port changed to this
// test's), verify by URL, the patch-path file; a new player's first run from
// an empty folder starts the game; a second release, diffed, verified and
// switched to last, is fetched by exactly the bytes diff foretold.
TEST_F(PatcherEndToEnd, ThePublisherStepsAsWrittenEndWithARunningGameAndAnUpdate) {
  // Started as root, nginx reads the files as nobody (README step 5).
  std::filesystem::permissions(root.Path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                std::filesystem::perms::group_exec |
                                                std::filesystem::perms::others_read |
                                                std::filesystem::perms::others_exec);
  const std::string publisher = root / "publisher";
  const std::string www = publisher + "/www";
  const uint16_t port = testsupport::PatcherPort();
  Client(kLoader, "#!/bin/sh\nclient=\"$1\"; shift\nexec \"$client\" \"$@\"\n");
  const auto clientProgram = [this](const std::string& version) {
    Client("data/q5.exe", "#!/bin/sh\necho " + version + " > \"$(dirname \"$0\")/client.record\"\n");
  };
  clientProgram("one");
  ASSERT_TRUE(WriteFile(root / "client-src/world/map.dat", std::string(50000, 'm')));
  ASSERT_TRUE(WriteFile(root / "client-src/world/sky.dat", std::string(20000, 's')));
  const auto publish = [](const std::vector<std::string>& args) {
    const publishtest::Outcome run = publishtest::Publish(args);
    EXPECT_EQ(run.status, 0) << args[0] << ": " << run.err;
    return run.out;
  };

  // Steps 2 and 3; the release says what to run next.
  publish({"pack", "--version", "0.7", root / "client-src/world", root / "client/data/pack/world.vek"});
  const std::string first = publish({"release", "--key", kTestPrivateKey, "--packing", "1", "--client", "1", "--url",
                                     "http://127.0.0.1/releases/1/", root / "client", www + "/releases/1"});
  EXPECT_TRUE(Contains(first, "  ostrend-publish patch-path http://127.0.0.1/releases/1/ " + www +
                                  "/Ostrend/PatchPath/PatchPath_64.dat\n"))
      << first;
  // Step 5: the configuration as installed, from the folder holding www/.
  std::string config = ReadFile(OSTREND_SOURCE_DIR "/packaging/nginx-release.conf");
  const size_t listen = config.find("listen 80;");
  ASSERT_NE(listen, std::string::npos);
  config.replace(listen, 10, "listen 127.0.0.1:" + std::to_string(port) + ";");
  ASSERT_TRUE(WriteFile(publisher + "/nginx-release.conf", config));
  std::filesystem::create_directories(publisher + "/logs");
  std::filesystem::create_directories(publisher + "/temp");
  const std::string nginx = testsupport::NginxProgram() + " -p '" + publisher + "' -c '" + publisher +
                            "/nginx-release.conf'";
  ASSERT_EQ(std::system((nginx + " 2>/dev/null").c_str()), 0);
  struct Stop {
    std::string command;
    ~Stop() { std::system(command.c_str()); }
  } stop{nginx + " -s stop 2>/dev/null"};
  const std::string url1 = "http://127.0.0.1:" + std::to_string(port) + "/releases/1/";
  for (int look = 0; look < 100 && publishtest::Publish({"verify", "--key", kTestPublicKey, url1}).status != 0; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // nginx starting
  }
  EXPECT_TRUE(Contains(publish({"verify", "--key", kTestPublicKey, url1}), ": verified as served"));
  // Step 6.
  publish({"patch-path", "http://127.0.0.1/releases/1/", www + "/Ostrend/PatchPath/PatchPath_64.dat"});

  // The player: an empty folder, one run, the game started.
  ASSERT_TRUE(std::filesystem::is_empty(Install()));
  std::string output;
  EXPECT_EQ(Run({}, &output), 0) << output;
  EXPECT_EQ(ReadFile(Install("data/client.record")), "one\n") << output;

  // The second release: in a new folder, diffed, verified as served, switched to last.
  clientProgram("two");
  ASSERT_TRUE(WriteFile(root / "client-src/world/sky.dat", std::string(20000, 'S')));
  publish({"pack", "--version", "0.7", root / "client-src/world", root / "client/data/pack/world.vek"});
  publish({"release", "--key", kTestPrivateKey, "--packing", "1", "--client", "2", root / "client",
           www + "/releases/2"});
  const std::string diff = publish({"diff", "--key", kTestPublicKey, www + "/releases/1", www + "/releases/2"});
  std::smatch foretold;
  ASSERT_TRUE(std::regex_search(diff, foretold, std::regex(R"(\n0 added, 2 changed, 0 removed; .* downloads (\d+) bytes\n$)")))
      << diff;
  EXPECT_TRUE(Contains(diff, "changed  data\\pack\\world.vek: ")) << diff;
  EXPECT_TRUE(Contains(diff, "(merged: 1 of 2 entries in 1 range request, with the table)")) << diff;
  EXPECT_TRUE(Contains(publish({"verify", "--key", kTestPublicKey,
                                "http://127.0.0.1:" + std::to_string(port) + "/releases/2/"}),
                       ": verified as served"));
  publish({"patch-path", "http://127.0.0.1/releases/2/", www + "/Ostrend/PatchPath/PatchPath_64.dat"});
  const size_t logged = Lines(ReadFile(publisher + "/logs/access.log")).size();
  EXPECT_EQ(Run({}, &output), 0) << output;
  EXPECT_EQ(ReadFile(Install("data/client.record")), "two\n") << output;

  // What the run fetched of the files, from the server's own access log.
  const std::vector<std::string> lines = Lines(ReadFile(publisher + "/logs/access.log"));
  int64_t fetched = 0;
  const std::regex request(R"re("GET (/releases/2/data/\S+) HTTP/1\.1" \d+ (\d+))re");
  for (size_t i = logged; i < lines.size(); ++i) {
    std::smatch match;
    if (std::regex_search(lines[i], match, request)) fetched += std::stoll(match[2].str());
  }
  EXPECT_EQ(std::to_string(fetched), foretold[1].str()) << diff;
}

TEST_F(PatcherEndToEnd, MissingPatchPathFileIsTriedSixtyFourTimes) {
  Serve();
  InstallLoader();
  ASSERT_TRUE(std::filesystem::remove(PatchPathFile()));
  std::string output;
  EXPECT_EQ(Run({}, &output), 1);
  EXPECT_TRUE(Contains(output, "\nUnable to download from the file path\nPlease try again.\n")) << output;
  EXPECT_EQ(RequestsFor("/Ostrend/PatchPath/PatchPath_64.dat", 64), 64u);
  EXPECT_TRUE(LaunchRecord().empty());
}

TEST_F(PatcherEndToEnd, BadSignatureIsTriedSixtyFourTimes) {
  Serve();
  InstallLoader();
  // Another client revision than the one signed.
  std::string document = ReadFile(Release() + "/patchinfo.xml");
  const size_t at = document.find("\"7\"");
  ASSERT_NE(at, std::string::npos) << document;
  document.replace(at, 3, "\"8\"");
  ASSERT_TRUE(WriteFile(Release() + "/patchinfo.xml", document));
  std::string output;
  EXPECT_EQ(Run({}, &output), 1);
  EXPECT_TRUE(Contains(output, "\nUnable to download the file version\nUnable to download the file version\n")) << output;
  EXPECT_EQ(RequestsFor("/Ostrend/Patch/patchinfo.xml", 64), 64u);
  EXPECT_FALSE(std::filesystem::exists(Install("data/q5.exe")));
  EXPECT_TRUE(LaunchRecord().empty());
}

TEST_F(PatcherEndToEnd, SelfUpdateRestartsTheNewPatcherWhichThenPatches) {
  const std::string next = ServeANewerPatcher();

  auto run = Start({"-x"}, Install("ostrend-patcher"));
  EXPECT_EQ(run->Finish(), 0) << run->Output();
  const std::string& output = run->Output();
  EXPECT_TRUE(Contains(output, "FILE : ostrend.exe\n")) << output;
  EXPECT_TRUE(Contains(output, "Patch is completed.\n")) << output;
  EXPECT_TRUE(ReadFile(Install("ostrend-patcher")) == next);
  // The restarted patcher deleted the parked old one when it started.
  EXPECT_FALSE(std::filesystem::exists(Install("ostrend-patcher.tmp")));
  EXPECT_FALSE(std::filesystem::exists(Install("ostrend-patcher.tmp.tmp")));
  EXPECT_EQ(ReadFile(Install("data/q5.exe")), "the client program");
  EXPECT_EQ(LaunchRecord(), (std::vector<std::string>{Install("data"), Install("data/q5.exe"), "-x", kToken}));
  const std::string log = ReadFile(root / "state/ostrend/patcher.log");
  const size_t restarted = log.find("self-update: the new patcher was started");
  ASSERT_NE(restarted, std::string::npos) << log;
  EXPECT_NE(log.find("launch: the client was started", restarted), std::string::npos) << log;
}

// Started from a shell on a terminal, the updated patcher takes the old one's
// place: the shell waits until the whole run is over (the client started) and
// only then gets the terminal back; the arguments are handed on.
TEST_F(PatcherEndToEnd, SelfRestartOnATerminalKeepsTheShellWaitingUntilTheRunIsOver) {
  ServeANewerPatcher();

  // The shell then stays a little for the loader, which the end of the
  // terminal's session (the shell) would hang up.
  CPatcherProcess run(
      "/bin/sh", Install(), Environment(),
      RunOptions({"-c",
                  "./ostrend-patcher -x 'two words'; echo \"shell is back: $?\"; "
                  "for i in $(seq 200); do [ -e data/xigncode/launch.record ] && break; sleep 0.05; done"},
                 true));
  const size_t back = run.WaitForOutput("shell is back: ");
  ASSERT_NE(back, std::string::npos) << run.Output();
  const std::string seen = run.Output();
  EXPECT_EQ(seen.substr(back, 1), "0") << seen;
  const size_t completed = seen.find("Patch is completed.");
  EXPECT_NE(completed, std::string::npos) << seen;
  EXPECT_LT(completed, back) << seen;
  EXPECT_EQ(run.Finish(), 0) << run.Output();
  EXPECT_EQ(LaunchRecord(),
            (std::vector<std::string>{Install("data"), Install("data/q5.exe"), "-x", "two words", kToken}));
}

TEST_F(PatcherEndToEnd, MissingLoaderShowsTheSystemErrorCode) {
  Serve();
  std::string output;
  EXPECT_EQ(Run({}, &output), 1);
  EXPECT_TRUE(Contains(output, "\nClosing the program\nPlease try again after 30 seconds.\n(2)\n")) << output;
  EXPECT_TRUE(Contains(ReadFile(root / "state/ostrend/patcher.log"), "RunClient\n    (WIN32 System Error Code : 2)\n"));
}

// A run on a terminal ends with a line saying what it did. On one that cannot
// move its cursor (TERM=dumb) the run is told in plain lines, without an
// escape sequence. A failure's message is the last thing drawn: the bars do
// not come back below it, only the closing line naming the log.
TEST_F(PatcherEndToEnd, ATerminalRunEndsWithALineSayingWhatItDid) {
  Serve();
  InstallLoader();
  const auto environment = [&](const std::string& term) {
    std::vector<std::string> entries;
    for (const std::string& entry : Environment()) {
      if (entry.rfind("TERM=", 0) != 0) entries.push_back(entry);
    }
    entries.push_back("TERM=" + term);
    return entries;
  };
  {
    CPatcherProcess run(OSTREND_PATCHER, Install(), environment("dumb"), RunOptions({}, true));
    EXPECT_EQ(run.Finish(), 0) << run.Output();
    EXPECT_EQ(run.Output().find('\x1b'), std::string::npos) << run.Output();
    EXPECT_TRUE(std::regex_search(run.Output(), std::regex(R"(\nPatched 4 files \(4 downloaded\), \d+ KB fetched in \d+ s\r\n$)")))
        << run.Output();
  }
  std::filesystem::remove(Install(kLoader));
  {
    CPatcherProcess run(OSTREND_PATCHER, Install(), environment("xterm"), RunOptions({}, true));
    ASSERT_NE(run.WaitForOutput("Press Enter to continue."), std::string::npos) << run.Output();
    run.Type("\n");
    EXPECT_EQ(run.Finish(), 1) << run.Output();
    const std::string& output = run.Output();
    const size_t message = output.find("Closing the program");
    ASSERT_NE(message, std::string::npos) << output;
    EXPECT_NE(output.rfind("Total", message), std::string::npos) << output;
    EXPECT_EQ(output.find("Total", message), std::string::npos) << output;
    const std::string closing = "\nFailed; the log says why: " + root / "state/ostrend/patcher.log" + "\r\n";
    EXPECT_EQ(output.substr(output.size() - std::min(output.size(), closing.size())), closing) << output;
  }
}

TEST_F(PatcherEndToEnd, SecondInstanceIsToldThatTheFirstRuns) {
  Serve();
  InstallLoader();
  setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
  platform::NamedMutex first;
  bool exists = false;
  ASSERT_TRUE(first.Create("OstrendQ5_US", &exists));
  ASSERT_FALSE(exists);
  std::string output;
  EXPECT_EQ(Run({}, &output), 1);
  EXPECT_TRUE(Contains(output, "\nOstrend is already running.\nGameGuard is already running. Close the game and restart.\n"))
      << output;
  EXPECT_TRUE(server->Requests().empty());
  EXPECT_TRUE(LaunchRecord().empty());
}

// Every file under folder with its content.
std::map<std::string, std::string> Contents(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    files[entry.path().string()] = entry.is_regular_file() ? ReadFile(entry.path()) : "(folder)";
  }
  return files;
}

// Files under folder whose names end in ".tmp".
std::vector<std::string> TemporaryFiles(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path().extension() == ".tmp") found.push_back(entry.path().string());
  }
  return found;
}

#ifdef OSTREND_TEST_HOOKS
// The patcher is killed (SIGKILL) while it merges an archive, at each point of
// the merge in turn; until the new archive replaces it the old one is in place,
// and one more normal run brings the installation exactly to the release and
// leaves no temporary file.
TEST_F(PatcherEndToEnd, AKillAtAnyPointOfAMergeIsRepairedByTheNextRun) {
  Serve();
  InstallLoader();
  // The previous script.vek: a.lua as now (copied), b.lua different, c.lua missing.
  const std::string old = ComposeArchive(
      ArchiveVersion::V07, {ScriptV2()[0], {"b.lua", std::string(5000, 'o'), 0x5e000001, 5000, 0, "id-b"}});
  for (const char* point : {"table", "copy", "range", "written", "verified"}) {
    SCOPED_TRACE(point);
    ASSERT_TRUE(WriteFile(Install("data/script.vek"), old));
    std::vector<std::string> environment = Environment();
    environment.push_back(std::string("OSTREND_HOLD_MERGE_AT=") + point);
    CPatcherProcess killed(OSTREND_PATCHER, Install(), environment, RunOptions({}));
    ASSERT_NE(killed.WaitForOutput(std::string("holding at ") + point), std::string::npos) << killed.Output();
    EXPECT_TRUE(ReadFile(Install("data/script.vek")) == old);
    killed.Signal(SIGKILL);
    EXPECT_EQ(killed.Finish(), -1);

    std::string output;
    EXPECT_EQ(Run({}, &output), 0) << output;
    for (const char* name : {"data/q5.exe", "data/supportfiles/render.dl-", "data/new/deep/readme.txt", "data/script.vek"}) {
      EXPECT_TRUE(ReadFile(Install(name)) == ReadFile(Release() + "/" + name)) << name;
    }
    EXPECT_EQ(TemporaryFiles(Install()), std::vector<std::string>{});
    EXPECT_EQ(LaunchRecord().size(), 3u);
    std::filesystem::remove(Install("data/xigncode/launch.record"));
  }
}
#endif

// The patch server goes away in the middle of a download: the waits between
// attempts outlast the outage and the run completes. The waits are shortened
// here (the product's own span half a minute; the worker's tests outlast five
// seconds with them).
TEST_F(PatcherEndToEnd, AnOutageMidRunIsOutlasted) {
  ASSERT_TRUE(WriteArchive(root / "client/data/movie.vek", ArchiveVersion::V07,
                           {{"intro.bik", std::string(2 << 20, 'm'), 0x5f000030, 2 << 20, 0, "id-m"}}));
  const std::string slow = "location = /Ostrend/Patch/data/movie.vek { limit_rate 256k; }";
  Serve(slow);
  InstallLoader();
  productWaits = true;
  std::vector<std::string> environment = Environment();
  environment.push_back("OSTREND_TEST_NET_LIMITS=retry=20,retrymax=400");  // eleven attempts span 2.6 s
  CPatcherProcess run(OSTREND_PATCHER, Install(), environment, RunOptions({}));
  ASSERT_NE(run.WaitForOutput("movie.vek/"), std::string::npos) << run.Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  server->Stop();  // mid-transfer: nginx and its connections end
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  ASSERT_TRUE(server->Restart()) << server->Error();
  EXPECT_EQ(run.Finish(), 0) << run.Output();
  EXPECT_TRUE(ReadFile(Install("data/movie.vek")) == ReadFile(Release() + "/data/movie.vek"));
  EXPECT_EQ(LaunchRecord().size(), 3u);
}

// A run on a terminal never loads the desktop: none of the toolkit's or the
// browser engine's libraries are mapped while it downloads.
TEST_F(PatcherEndToEnd, ATerminalRunMapsNoDesktopLibrary) {
  ASSERT_TRUE(WriteArchive(root / "client/data/movie.vek", ArchiveVersion::V07,
                           {{"intro.bik", std::string(1 << 20, 'm'), 0x5f000030, 1 << 20, 0, "id-m"}}));
  Serve("location = /Ostrend/Patch/data/movie.vek { limit_rate 256k; }");
  InstallLoader();
  auto run = Start();
  ASSERT_NE(run->WaitForOutput("movie.vek/"), std::string::npos) << run->Output();
  const std::string maps = ReadFile("/proc/" + std::to_string(run->Pid()) + "/maps");
  EXPECT_NE(maps.find("ostrend-patcher"), std::string::npos) << "not the patcher's own maps";
  for (const char* library : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk", "ostrend-desktop"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
  }
  EXPECT_EQ(run->Finish(), 0) << run->Output();
}

// An installation on a disk too small for the rebuilt archive beside the old
// one: the run ends before it writes anything, saying how much room it needs,
// and the old archive is still there, whole, with nothing beside it. (A disk
// that fills during a merge is a case of the patch-file tests.)
TEST_F(PatcherEndToEnd, AFullDiskEndsTheRunWithTheOldArchiveIntact) {
  const std::string bigOld(400000, 'o'), bigNew(400000, 'n');
  ASSERT_TRUE(WriteArchive(root / "client/data/script.vek", ArchiveVersion::V07,
                           {{"a.lua", "print('a2')", 0x5f000010, 11, 0, "id-a"},
                            {"big.bin", bigNew, 0x5f000011, 400000, 0, "id-big"}}));
  Serve();
  CSmallDisk disk(Install(), "size=640k,mode=0755");
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs privileges this run does not have";
  InstallLoader();
  const std::string old = ComposeArchive(ArchiveVersion::V07, {{"a.lua", "print('a2')", 0x5f000010, 11, 0, "id-a"},
                                                               {"big.bin", bigOld, 0x5f000011, 400000, 0, "id-big"}});
  ASSERT_TRUE(WriteFile(Install("data/script.vek"), old));

  std::string output;
  EXPECT_EQ(Run({}, &output), 1) << output;
  EXPECT_TRUE(Contains(output, "Not enough disk space: ")) << output;
  EXPECT_TRUE(Contains(output, "Please free some space and try again.\n")) << output;
  EXPECT_TRUE(ReadFile(Install("data/script.vek")) == old);
  EXPECT_EQ(TemporaryFiles(Install()), std::vector<std::string>{});
  EXPECT_TRUE(LaunchRecord().empty());
}

// A current folder that cannot be the installation folder: one that was
// deleted, the root folder, the user's home folder. The patcher says so and
// ends before it touches a file there (a patcher copy a self-update would
// leave stays) or asks the network for anything (no server answers here: a
// run that went on would only end after its 64 attempts, with another message).
TEST_F(PatcherEndToEnd, RefusesAFolderThatIsNotTheGamesFolder) {
  ASSERT_TRUE(WriteFile(Install("ostrend-patcher.tmp"), "left by a self-update"));
  const std::string gone = root / "gone";
  std::filesystem::create_directories(gone);
  const struct {
    const char* name;
    std::string program, folder;
    std::vector<std::string> args;
    std::string line1;
  } cases[] = {
      {"deleted", "/bin/sh", gone, {"-c", "cd \"$1\" && rmdir \"$1\" && exec \"$2\"", "sh", gone, OSTREND_PATCHER},
       "Unable to read the current folder"},
      {"root", OSTREND_PATCHER, "/", {}, "This folder is not the game's folder"},
      {"home", OSTREND_PATCHER, Install(), {}, "This folder is not the game's folder"},
  };
  std::vector<std::string> environment;
  for (const std::string& entry : Environment()) {
    if (entry.rfind("HOME=", 0) != 0) environment.push_back(entry);
  }
  environment.push_back("HOME=" + Install());
  for (const auto& c : cases) {
    CPatcherProcess run(c.program, c.folder, environment, RunOptions(c.args));
    EXPECT_EQ(run.Finish(), 1) << c.name << "\n" << run.Output();
    EXPECT_TRUE(Contains(run.Output(), c.line1 + "\nStart Ostrend from the game's folder.\n")) << c.name << "\n"
                                                                                               << run.Output();
    EXPECT_FALSE(std::filesystem::exists(gone)) << c.name;
  }
  EXPECT_EQ(ReadFile(Install("ostrend-patcher.tmp")), "left by a self-update");
}

// --help, -h and --version, typed in a game's folder (an empty one here, with
// per-user folders of its own): the usage or the version on standard output,
// and nothing else happens. No request reaches the server, and no file or
// folder appears anywhere: no log, no store, no lock, no patcher copy removed.
TEST_F(PatcherEndToEnd, HelpAndVersionPrintAndTouchNothing) {
  Serve();
  ASSERT_TRUE(WriteFile(Install("ostrend-patcher.tmp"), "left by a self-update"));
  std::vector<std::string> environment;
  for (const std::string& entry : Environment()) {
    if (entry.rfind("HOME=", 0) != 0) environment.push_back(entry);
  }
  std::filesystem::create_directories(root / "home");
  environment.push_back("HOME=" + root / "home");
  environment.push_back("XDG_DATA_HOME=" + root / "home-data");
  environment.push_back("XDG_CACHE_HOME=" + root / "home-cache");
  const struct {
    const char* argument;
    std::string output;
  } cases[] = {
      {"--help", "Usage: ostrend-patcher [arguments for the game]\n"},
      {"-h", "Usage: ostrend-patcher [arguments for the game]\n"},
      {"--version", std::string("ostrend-patcher ") + buildconfig::kVersion + "\n"},
  };
  for (const auto& c : cases) {
    CPatcherProcess run(OSTREND_PATCHER, Install(), environment, RunOptions({c.argument}));
    EXPECT_EQ(run.Finish(), 0) << c.argument << "\n" << run.Output();
    EXPECT_EQ(run.Output().rfind(c.output, 0), 0u) << c.argument << "\n" << run.Output();
    EXPECT_TRUE(server->Requests().empty()) << c.argument;
    const std::map<std::string, std::string> onlyTheCopy = {
        {Install("ostrend-patcher.tmp"), "left by a self-update"}};
    EXPECT_TRUE(Contents(Install()) == onlyTheCopy) << c.argument;
    for (const char* folder : {"config", "state", "runtime", "home"}) {
      EXPECT_TRUE(std::filesystem::is_empty(root / folder)) << c.argument << ": " << folder;
    }
    EXPECT_FALSE(std::filesystem::exists(root / "home-data")) << c.argument;
    EXPECT_FALSE(std::filesystem::exists(root / "home-cache")) << c.argument;
  }
}

// The menu's launcher script: the game folder's own patcher is the one that
// runs (a self-update replaces that copy); the installed patcher is copied
// there only when there is none that can run. The patchers here are stand-ins that record
// which copy ran, where and with what.
TEST(LaunchScript, RunsTheGameFoldersOwnPatcherCopyingTheInstalledOneOnlyWhenMissing) {
  TempDir root;
  const std::string bin = root / "bin", game = root / "games/Ostrend", record = root / "record";
  const auto standIn = [&](const std::string& path, const std::string& version) {
    ASSERT_TRUE(WriteFile(path, "#!/bin/sh\nprintf '%s\\n' " + version +
                                    " \"$0\" \"$(pwd)\" \"$@\" > \"$OSTREND_TEST_RECORD\"\n"));
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  };
  standIn(bin + "/ostrend-patcher", "installed");
  ASSERT_TRUE(WriteFile(bin + "/ostrend-launch", ReadFile(OSTREND_SOURCE_DIR "/packaging/ostrend-launch")));
  ASSERT_EQ(chmod((bin + "/ostrend-launch").c_str(), 0755), 0);
  std::vector<std::string> environment = {"PATH=" + bin + ":/usr/bin:/bin", "HOME=" + (root / "home"),
                                          "OSTREND_GAME_DIR=" + game, "OSTREND_TEST_RECORD=" + record};
  const auto launch = [&] {
    CPatcherProcess run(bin + "/ostrend-launch", root.Path(), environment, RunOptions({"-x", "two words"}));
    EXPECT_EQ(run.Finish(), 0) << run.Output();
    return Lines(ReadFile(record));
  };

  // A new game folder: made, given a copy, and the copy runs there.
  EXPECT_EQ(launch(), (std::vector<std::string>{"installed", "./ostrend-patcher", game, "-x", "two words"}));
  EXPECT_EQ(ReadFile(game + "/ostrend-patcher"), ReadFile(bin + "/ostrend-patcher"));
  // The copy has updated itself: it stays, and it is what runs.
  standIn(game + "/ostrend-patcher", "updated");
  EXPECT_EQ(launch(), (std::vector<std::string>{"updated", "./ostrend-patcher", game, "-x", "two words"}));

  // A link planted at the name the copy used to be made under: what it names
  // is neither written nor made runnable, and the copy is a file of its own.
  const std::string outside = root / "outside";
  ASSERT_TRUE(WriteFile(outside, "outside the game's folder"));
  ASSERT_EQ(chmod(outside.c_str(), 0600), 0);
  ASSERT_EQ(unlink((game + "/ostrend-patcher").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (game + "/ostrend-patcher.part").c_str()), 0);
  EXPECT_EQ(launch(), (std::vector<std::string>{"installed", "./ostrend-patcher", game, "-x", "two words"}));
  EXPECT_EQ(ReadFile(outside), "outside the game's folder");
  struct stat st {};
  ASSERT_EQ(stat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(lstat((game + "/ostrend-patcher").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(ReadFile(game + "/ostrend-patcher"), ReadFile(bin + "/ostrend-patcher"));
  // Nothing is left beside it but the planted link.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(game)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ostrend-patcher", "ostrend-patcher.part"}));

  // A link to a folder in the patcher's place: refused with the reason, and
  // nothing is copied into the folder it names.
  ASSERT_TRUE(std::filesystem::create_directories(root / "elsewhere"));
  ASSERT_EQ(unlink((game + "/ostrend-patcher").c_str()), 0);
  ASSERT_EQ(symlink((root / "elsewhere").c_str(), (game + "/ostrend-patcher").c_str()), 0);
  {
    CPatcherProcess run(bin + "/ostrend-launch", root.Path(), environment, RunOptions({}));
    EXPECT_EQ(run.Finish(), 1) << run.Output();
    EXPECT_TRUE(Contains(run.Output(), game + "/ostrend-patcher is a folder (or a link to one)")) << run.Output();
  }
  EXPECT_TRUE(std::filesystem::is_empty(root / "elsewhere"));

  // Started by a path relative to a folder that CDPATH names, the patcher is
  // still found beside the script (not on PATH here); a game folder whose
  // name starts with "-" is a folder, not an option.
  const struct {
    const char* what;
    std::string gameDir, made;
  } odd[] = {
      {"CDPATH", game + "-cdpath", game + "-cdpath"},
      {"leading dash", "-game", root / "-game"},
      {"a dash alone", "-", root / "-"},
  };
  for (const auto& c : odd) {
    CPatcherProcess run("bin/ostrend-launch", root.Path(),
                        {"PATH=/usr/bin:/bin", "HOME=" + (root / "home"), "CDPATH=" + root.Path(),
                         "OSTREND_GAME_DIR=" + c.gameDir, "OSTREND_TEST_RECORD=" + record},
                        RunOptions({"-x"}));
    EXPECT_EQ(run.Finish(), 0) << c.what << "\n" << run.Output();
    EXPECT_EQ(Lines(ReadFile(record)), (std::vector<std::string>{"installed", "./ostrend-patcher", c.made, "-x"}))
        << c.what;
  }

  // A copy that lost its mark of a program is replaced like a missing one.
  standIn(game + "-cdpath/ostrend-patcher", "updated");
  ASSERT_EQ(chmod((game + "-cdpath/ostrend-patcher").c_str(), 0644), 0);
  environment[2] = "OSTREND_GAME_DIR=" + game + "-cdpath";
  EXPECT_EQ(launch(), (std::vector<std::string>{"installed", "./ostrend-patcher", game + "-cdpath", "-x", "two words"}));
  struct stat copied {};
  ASSERT_EQ(stat((game + "-cdpath/ostrend-patcher").c_str(), &copied), 0);
  EXPECT_EQ(copied.st_mode & 0777, 0755u);
}

// What a new player runs into with the launcher: started by a relative path
// it still finds the patcher installed beside it; a game folder the patcher
// would refuse is refused before anything is copied there, naming the
// variable that sets it; and the installed desktop entry starts it by its
// installed path, whatever PATH holds.
TEST(LaunchScript, RelativePathRefusedFolderAndTheInstalledMenuEntry) {
  TempDir root;
  const std::string prefix = root / "my prefix", bin = prefix + "/bin", game = root / "games/Ostrend";
  const std::string record = root / "record", home = root / "home";
  std::filesystem::create_directories(home);
  {
    CPatcherProcess install(OSTREND_CMAKE, root.Path(), {"PATH=/usr/bin:/bin"},
                            RunOptions({"--install", OSTREND_BUILD_DIR, "--prefix", prefix}));
    ASSERT_EQ(install.Finish(), 0) << install.Output();
  }
  // The installed patcher's place taken by a stand-in that records which copy ran, where.
  ASSERT_TRUE(WriteFile(bin + "/ostrend-patcher",
                        "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$(pwd)\" \"$@\" > \"$OSTREND_TEST_RECORD\"\n"));
  ASSERT_EQ(chmod((bin + "/ostrend-patcher").c_str(), 0755), 0);
  const std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "HOME=" + home, "OSTREND_GAME_DIR=" + game,
                                                "OSTREND_TEST_RECORD=" + record};

  // The menu entry's command: the launcher's absolute path, quoted (the prefix has a blank).
  const std::string entry = ReadFile(prefix + "/share/applications/ostrend-patcher.desktop");
  EXPECT_TRUE(Contains(entry, "\nExec=\"" + bin + "/ostrend-launch\"\n")) << entry;

  const struct {
    const char* what;
    std::string program, folder;
    std::vector<std::string> environment;
    int status;
    std::string output;
  } cases[] = {
      {"relative path", "./ostrend-launch", bin, environment, 0, ""},
      {"through sh", "/bin/sh", bin, environment, 0, ""},
      {"home folder", bin + "/ostrend-launch", root.Path(),
       {"PATH=/usr/bin:/bin", "HOME=" + home, "OSTREND_GAME_DIR=" + home, "OSTREND_TEST_RECORD=" + record}, 1,
       "ostrend-launch: " + home + " cannot be the game's folder"},
      {"root folder", bin + "/ostrend-launch", root.Path(),
       {"PATH=/usr/bin:/bin", "HOME=" + home, "OSTREND_GAME_DIR=/", "OSTREND_TEST_RECORD=" + record}, 1,
       "ostrend-launch: / cannot be the game's folder"},
      // The message names the folder as it is, backslashes and all.
      {"home folder with a backslash", bin + "/ostrend-launch", root.Path(),
       {"PATH=/usr/bin:/bin", "HOME=" + (root / "a\\cb"), "OSTREND_GAME_DIR=" + (root / "a\\cb"),
        "OSTREND_TEST_RECORD=" + record},
       1, "ostrend-launch: " + (root / "a\\cb") + " cannot be the game's folder"},
      // Without HOME the home folder is the user's, as the patcher finds it.
      {"no HOME", bin + "/ostrend-launch", root.Path(),
       {"PATH=/usr/bin:/bin", "OSTREND_GAME_DIR=" + game, "OSTREND_TEST_RECORD=" + record}, 0, ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(game);
    std::filesystem::remove(record);
    std::vector<std::string> args = {"-x"};
    if (c.program == "/bin/sh") args.insert(args.begin(), "ostrend-launch");
    CPatcherProcess run(c.program, c.folder, c.environment, RunOptions(args));
    EXPECT_EQ(run.Finish(), c.status) << c.what << "\n" << run.Output();
    if (c.status == 0) {
      EXPECT_EQ(Lines(ReadFile(record)), (std::vector<std::string>{"./ostrend-patcher", game, "-x"})) << c.what;
      EXPECT_EQ(ReadFile(game + "/ostrend-patcher"), ReadFile(bin + "/ostrend-patcher")) << c.what;
    } else {
      EXPECT_TRUE(Contains(run.Output(), c.output)) << c.what << "\n" << run.Output();
      EXPECT_TRUE(Contains(run.Output(), "OSTREND_GAME_DIR")) << c.what << "\n" << run.Output();
      EXPECT_FALSE(std::filesystem::exists(record)) << c.what;
      EXPECT_TRUE(std::filesystem::is_empty(home)) << c.what;
    }
  }
}

class CancelEndToEnd : public PatcherEndToEnd {
 protected:
  void SetUp() override {
    PatcherEndToEnd::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(WriteArchive(root / "client/data/movie.vek", ArchiveVersion::V07,
                             {{"intro.bik", std::string(2 << 20, 'm'), 0x5f000030, 2 << 20, 0, "id-m"}}));
    Serve("location = /Ostrend/Patch/data/movie.vek { limit_rate 64k; }");
    InstallLoader();
  }
  uintmax_t MovieBytes() const {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(Install("data/movie.vek.part"), error);
    return error ? 0 : size;
  }
  // Waits until more than bytes of the slowly served archive are on disk (beside it).
  void WaitForMovieBeyond(uintmax_t bytes, const CPatcherProcess& run) {
    for (int look = 0; look < kGiveUpMs / 20 && MovieBytes() <= bytes; ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(MovieBytes(), bytes) << run.Output();
  }
  void ExpectCancelled(CPatcherProcess& run) {
    EXPECT_EQ(run.Finish(), 130) << run.Output();
    EXPECT_FALSE(Contains(run.Output(), "Unable")) << run.Output();
    EXPECT_FALSE(Contains(run.Output(), "Closing the program")) << run.Output();
    // No half-written archive: what arrived waits beside it for the next run.
    EXPECT_FALSE(std::filesystem::exists(Install("data/movie.vek")));
    EXPECT_TRUE(std::filesystem::exists(Install("data/movie.vek.part")));
    EXPECT_TRUE(LaunchRecord().empty());
  }
};

TEST_F(CancelEndToEnd, CtrlCOrSigtermWithoutATerminalCancelsQuietly) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    auto run = Start();
    ASSERT_NE(run->WaitForOutput("movie.vek/"), std::string::npos) << run->Output();
    WaitForMovieBeyond(0, *run);
    run->Signal(sig);
    ExpectCancelled(*run);
    EXPECT_FALSE(Contains(run->Output(), "Do you want to cancel")) << run->Output();
  }
}

// The server has been away for four and a half seconds, so the worker is in a
// wait between attempts of four seconds (the product's waits: their length is
// the point): SIGTERM ends the run at once all the same.
TEST_F(CancelEndToEnd, SigtermDuringAWaitBetweenAttemptsEndsTheRunAtOnce) {
  productWaits = true;
  auto run = Start();
  ASSERT_NE(run->WaitForOutput("movie.vek/"), std::string::npos) << run->Output();
  server->Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(4500));
  const auto signalled = std::chrono::steady_clock::now();
  run->Signal(SIGTERM);
  EXPECT_EQ(run->Finish(), 130) << run->Output();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
  EXPECT_LT(took.count(), 2000);
  EXPECT_FALSE(Contains(run->Output(), "Unable")) << run->Output();
  EXPECT_TRUE(LaunchRecord().empty());
}

TEST_F(CancelEndToEnd, CtrlCOnATerminalAsksFirst) {
  auto run = Start({}, OSTREND_PATCHER, true);
  ASSERT_NE(run->WaitForOutput("movie.vek/"), std::string::npos) << run->Output();
  WaitForMovieBeyond(0, *run);
  const std::string question = "Do you want to cancel \r\ndownloading patches and running Ostrend?\r\n";

  run->Type("\x03");
  size_t at = run->WaitForOutput(question);
  ASSERT_NE(at, std::string::npos) << run->Output();
  run->Type("c\n");  // not cancelled: the download goes on
  const uintmax_t answeredAt = MovieBytes();
  WaitForMovieBeyond(answeredAt, *run);

  run->Type("\x03");
  ASSERT_NE(run->WaitForOutput(question, at), std::string::npos) << run->Output();
  run->Type("o\n");
  ExpectCancelled(*run);
}

// The body bytes this process has read so far (from sockets, mostly; the
// terminal and the wake-ups add a few bytes a second), from /proc.
uint64_t BytesRead(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string line; std::getline(io, line);) {
    if (line.rfind("rchar: ", 0) == 0) return std::stoull(line.substr(7));
  }
  return 0;
}

// p and Enter on a terminal pause the download (the keys are named under the
// bars, the rate text says "paused"): for three seconds the patcher reads
// nothing and sends no request; p and Enter again go on, and the run
// completes with the archive fetched in one request.
TEST_F(CancelEndToEnd, PAndEnterOnATerminalPauseAndGoOn) {
  auto run = Start({}, OSTREND_PATCHER, true);
  ASSERT_NE(run->WaitForOutput("p, Enter: pause"), std::string::npos) << run->Output();
  WaitForMovieBeyond(0, *run);
  run->Type("p\n");
  const size_t pausedAt = run->WaitForOutput("paused, ");
  ASSERT_NE(pausedAt, std::string::npos) << run->Output();
  ASSERT_NE(run->WaitForOutput("Paused. p, Enter: go on", pausedAt), std::string::npos) << run->Output();
  const uint64_t readBefore = BytesRead(run->Pid());
  const size_t requestsBefore = server->Requests().size();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // At 64 KiB/s, three seconds would bring some 192 KiB.
  EXPECT_LT(BytesRead(run->Pid()) - readBefore, 16u * 1024) << "the patcher went on reading while paused";
  EXPECT_EQ(server->Requests().size(), requestsBefore);
  run->Type("p\n");
  EXPECT_EQ(run->Finish(), 0) << run->Output();
  int movieRequests = 0;
  for (const auto& request : server->Requests()) movieRequests += request.uri == "/Ostrend/Patch/data/movie.vek";
  EXPECT_EQ(movieRequests, 1);
  EXPECT_TRUE(std::filesystem::exists(Install("data/movie.vek")));
}

// The rate and the time left next to the bars on a terminal, while bytes flow
// (a 2 MiB archive served at 256 KiB/s), and gone once the transfer is over.
class RateEndToEnd : public PatcherEndToEnd {
 protected:
  void SetUp() override {
    PatcherEndToEnd::SetUp();
    ASSERT_TRUE(WriteArchive(root / "client/data/movie.vek", ArchiveVersion::V07,
                             {{"intro.bik", std::string(2 << 20, 'm'), 0x5f000030, 2 << 20, 0, "id-m"}}));
    Serve("location = /Ostrend/Patch/data/movie.vek { limit_rate 256k; }");
    InstallLoader();
  }
};

TEST_F(RateEndToEnd, TheTerminalShowsTheRateAndTheTimeLeftWhileBytesFlow) {
  auto run = Start({}, OSTREND_PATCHER, true);
  ASSERT_NE(run->WaitForOutput(" left"), std::string::npos) << run->Output();
  EXPECT_EQ(run->Finish(), 0) << run->Output();
  const std::string& output = run->Output();
  const std::regex totalLine(R"(Total +\[[#-]+\] +\d+%  ([0-9.]+) (KB|MB)/s, ((\d+ h )?(\d+ min )?\d+ (s|min) left))");
  std::vector<double> rates;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), totalLine); it != std::sregex_iterator(); ++it) {
    rates.push_back(std::stod((*it)[1]) * ((*it)[2] == "MB" ? 1024 : 1));
  }
  ASSERT_FALSE(rates.empty()) << output;
  // The server's pace, give or take what the first seconds and the other
  // files add.
  for (double rate : rates) {
    EXPECT_GT(rate, 128) << output;
    EXPECT_LT(rate, 512) << output;
  }
  // The last drawing, after the transfer: the bar alone.
  const size_t last = output.rfind("Total ");
  ASSERT_NE(last, std::string::npos);
  const std::string lastLine = output.substr(last, output.find('\n', last) - last);
  EXPECT_TRUE(Contains(lastLine, "100%")) << lastLine;
  EXPECT_FALSE(Contains(lastLine, "/s")) << lastLine;
}

TEST_F(PatcherEndToEnd, APatchThatDoesNotFitIsRefusedBeforeAnythingIsWritten) {
  Client("data/big.dat", std::string(12 << 20, 'z'));
  Serve();
  CSmallDisk disk(Install(), "size=8m");
  if (!disk.Mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (" << disk.Error() << "); the check needs one";
  InstallLoader();
  ASSERT_TRUE(WriteFile(Install("data/q5.exe"), "the previous client program"));
  const auto before = Contents(Install());

  std::string output;
  EXPECT_EQ(Run({}, &output), 1) << output;
  EXPECT_TRUE(Contains(output, "\nNot enough disk space: 13 MB needed, 7 MB free.\nPlease free some space and try again.\n"))
      << output;
  EXPECT_TRUE(Contents(Install()) == before);
  for (const auto& request : server->Requests()) {
    EXPECT_EQ(request.uri.rfind("/Ostrend/Patch/data/", 0), std::string::npos) << request.uri;
  }
  EXPECT_TRUE(LaunchRecord().empty());
}

// Names with blanks and signs that mean something in an address, names beyond
// ASCII, and names too long for ".part.info" behind them are published and
// installed like any other.
TEST_F(PatcherEndToEnd, NamesWithBlanksSignsAndLongNamesAreInstalled) {
  const std::vector<std::string> names = {
      "data/my file #1.txt",
      "data/100% & more; a=b+c @home, (x) [y] {z} $1 ~!'.txt",
      "data/d\xC3\xA9j\xC3\xA0 vu/\xE6\xB8\xB8\xE6\x88\x8F.txt",
      "data/" + std::string(251, 'l') + ".txt",
  };
  for (size_t i = 0; i < names.size(); ++i) Client(names[i], "content " + std::to_string(i));
  Serve();
  InstallLoader();
  std::string output;
  EXPECT_EQ(Run({}, &output), 0) << output;
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(ReadFile(Install(names[i])), "content " + std::to_string(i)) << names[i];
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Install())) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.ends_with(".part") || name.ends_with(".info") || name.ends_with(".tmp")) << name;
  }
}

// A release that names one of the patcher's own files beside another of its
// files (here a.bin's partial) cannot be installed: it is refused like a
// patch info that does not verify, and the file of that name stays as it was.
TEST_F(PatcherEndToEnd, AReleaseNamingThePatchersOwnFilesIsRefusedAndTouchesNothing) {
  Client("data/a.bin", "the new a.bin");
  Serve();
  InstallLoader();
  // The release is signed as published, then a.bin.part is added to it and
  // signed in (no manifest: a fresh installation takes a release without one).
  ASSERT_TRUE(WriteFile(Release() + "/data/a.bin.part", "a file of the release"));
  FingerprintMap files;
  PatchInfo published;
  ASSERT_TRUE(ParsePatchInfo(ReadFile(Release() + "/patchinfo.xml"), ReadFile(kTestPublicKey), published));
  files = published.files;
  files["data\\a.bin.part"] = ComputeFingerprint(Release() + "/data/a.bin.part", FingerprintStores{});
  std::string signature;
  ASSERT_TRUE(SignMessageWithKey(PatchInfoMessage(files, {2, 7}), ReadFile(kTestPrivateKey), &signature));
  ASSERT_TRUE(WriteFile(Release() + "/patchinfo.xml", ComposePatchInfo(files, {2, 7}, signature)));
  ASSERT_TRUE(std::filesystem::remove(Release() + "/manifest.xml"));
  ASSERT_TRUE(std::filesystem::remove(Release() + "/manifest.xml.sig"));
  ASSERT_TRUE(WriteFile(Install("data/a.bin"), "the old a.bin"));
  ASSERT_TRUE(WriteFile(Install("data/a.bin.part"), "a file of the release"));

  std::string output;
  EXPECT_EQ(Run({}, &output), 1) << output;
  EXPECT_TRUE(Contains(output, "\nUnable to download the file version\nUnable to download the file version\n")) << output;
  EXPECT_EQ(ReadFile(Install("data/a.bin.part")), "a file of the release");
  EXPECT_EQ(ReadFile(Install("data/a.bin")), "the old a.bin");
  EXPECT_TRUE(LaunchRecord().empty());
}

// Links planted where the patcher writes its own files (the self-update's
// copy, a partial with a record that matches, an archive's rebuilt copy) and
// at a support library's name: nothing outside is written, no link is put in
// place of a file, and the run completes with the release's files.
TEST_F(PatcherEndToEnd, PlantedLinksAreNeverWrittenThroughNorPutInPlace) {
  const std::string next = ServeANewerPatcher();
  ASSERT_TRUE(WriteArchive(Install("data/script.vek"), ArchiveVersion::V07,
                           {{"a.lua", "print('a1')", 0x5f000000, 11, 0, "id-a"}, ScriptV2()[1]}));
  // A record as the patcher writes it beside a partial of what it expects.
  const auto record = [&](const std::string& name) {
    const FileFingerprint print = ComputeFingerprint(Release() + "/" + name, FingerprintStores{});
    char text[160];
    std::snprintf(text, sizeof text, "ostrend-partial 1 %d %08x %08x %d %d %u\n", print.size, print.checksum,
                  print.fileTime, print.checksumSize, print.checksumCount, unsigned{print.invalid});
    return std::string(text);
  };
  const std::map<std::string, std::string> planted = {
      {"ostrend-patcher.tmp.tmp", record("ostrend-patcher")},
      {"data/q5.exe.part", record("data/q5.exe")},
      {"data/script.vek.tmp", ""},
      {"data/render.dll", ""},
  };
  int n = 0;
  std::map<std::string, std::string> outside;  // path -> content
  for (const auto& [name, recordText] : planted) {
    const std::string target = root / ("outside" + std::to_string(n++));
    // As long as what it stands for, so that a continued download would write beyond it.
    outside[target] = std::string(std::max<size_t>(ReadFile(Release() + "/" + name).size() / 2, 8), 'o');
    ASSERT_TRUE(WriteFile(target, outside[target]));
    std::filesystem::create_directories(std::filesystem::path(Install(name)).parent_path());
    ASSERT_EQ(symlink(target.c_str(), Install(name).c_str()), 0) << name;
    if (!recordText.empty()) {
      ASSERT_TRUE(WriteFile(Install(name + ".info"), recordText));
    }
  }

  auto run = Start({}, Install("ostrend-patcher"));
  EXPECT_EQ(run->Finish(), 0) << run->Output();
  for (const auto& [path, content] : outside) EXPECT_TRUE(ReadFile(path) == content) << path << " was written";
  EXPECT_TRUE(ReadFile(Install("ostrend-patcher")) == next);
  EXPECT_EQ(ReadFile(Install("data/q5.exe")), "the client program");
  EXPECT_EQ(ReadFile(Install("data/render.dll")), "render library");
  EXPECT_EQ(ComputeFingerprint(Install("data/script.vek"), FingerprintStores{}), ComputeFingerprint(Release() + "/data/script.vek", FingerprintStores{}));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Install())) {
    EXPECT_FALSE(entry.is_symlink()) << entry.path();
  }
}

// What a killed run left of a large file counts as written: the next run
// needs room only for the rest, and completes on a disk that could not hold
// the whole file again beside what was left.
TEST_F(PatcherEndToEnd, AFileCutShortFitsInTheRoomItLeft) {
  constexpr size_t kBig = 400000;
  std::string big(kBig, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7 + i / 1021) & 0xFF);
  Client("data/big.dat", big);
  Serve("location = /Ostrend/Patch/data/big.dat { limit_rate 100k; }");
  CSmallDisk disk(Install(), "size=600k,mode=0755");
  if (!disk.Mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (" << disk.Error() << "); the check needs one";
  InstallLoader();
  {
    auto run = Start();
    for (int waited = 0; waited < kGiveUpMs; waited += 10) {
      std::error_code missing;
      const uintmax_t length = std::filesystem::file_size(Install("data/big.dat.part"), missing);
      if (!missing && length > kBig / 2) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run->Kill();
    ASSERT_TRUE(std::filesystem::exists(Install("data/big.dat.part"))) << ReadFile(root / "state/ostrend/patcher.log");
  }
  ASSERT_GT(std::filesystem::file_size(Install("data/big.dat.part")), kBig / 2);
  std::string output;
  EXPECT_EQ(Run({}, &output), 0) << output;
  EXPECT_TRUE(ReadFile(Install("data/big.dat")) == big);
}

// A file at the name of one of the patcher's partials that the patcher did
// not write is left as it is: kept while nothing needs that name, and when a
// download needs it, the run ends naming it before anything is written.
TEST_F(PatcherEndToEnd, AFileThePatcherDidNotWriteAtAPartialsNameIsLeftAlone) {
  Serve();
  InstallLoader();
  std::string output;
  ASSERT_EQ(Run({}, &output), 0) << output;
  ASSERT_TRUE(WriteFile(Install("data/q5.exe.part"), "my own notes"));
  EXPECT_EQ(Run({}, &output), 0) << output;
  EXPECT_EQ(ReadFile(Install("data/q5.exe.part")), "my own notes");

  // Now q5.exe is to be downloaded, and the file is in the way.
  Client("data/q5.exe", "the client program, version 2");
  std::filesystem::remove_all(Release());
  ASSERT_EQ(Publish({"release", "--key", kTestPrivateKey, "--packing", "2", "--client", "8", root / "client", Release()}),
            0);
  const size_t before = server->Requests().size();
  const size_t fetched = RequestsFor("/Ostrend/Patch/data/q5.exe", before);
  EXPECT_EQ(Run({}, &output), 1) << output;
  EXPECT_TRUE(Contains(output, "\ndata\\q5.exe.part is in the way: the patcher did not write it.\n"
                               "Please move or delete it, then try again.\n"))
      << output;
  EXPECT_EQ(ReadFile(Install("data/q5.exe.part")), "my own notes");
  EXPECT_EQ(ReadFile(Install("data/q5.exe")), "the client program");
  EXPECT_EQ(RequestsFor("/Ostrend/Patch/data/q5.exe", before), fetched);
}

// Every failure says why in the run's log, below the line that names the
// installation folder: the step and the attempt, the file, the request and
// the server's answer, or the file and the system's error.
TEST_F(PatcherEndToEnd, EveryFailureSaysWhyInTheLog) {
  Serve();
  InstallLoader();
  const std::string readme = "data\\new\\deep\\readme.txt";
  const std::string readmeRequest = "GET /Ostrend/Patch/data/new/deep/readme.txt";
  // Moves a file of the server's away, and back.
  const auto away = [](const std::string& path) {
    return std::pair<std::function<void()>, std::function<void()>>{
        [path] { std::filesystem::rename(path, path + ".away"); },
        [path] { std::filesystem::rename(path + ".away", path); }};
  };
  struct Case {
    const char* what;
    std::pair<std::function<void()>, std::function<void()>> spoilAndMend;
    std::vector<std::string> logged;  // lines of the run's log, without their time
  } cases[] = {
      {"the patch-path file is missing",
       away(PatchPathFile()),
       {"patch path: attempt 1 failed: GET /Ostrend/PatchPath/PatchPath_64.dat: HTTP status 404",
        "patch path: attempt 64 failed: GET /Ostrend/PatchPath/PatchPath_64.dat: HTTP status 404"}},
      {"the check list is missing",
       away(Release() + "/checkvek.xml"),
       {"patch info: attempt 64 failed: GET /Ostrend/Patch/checkvek.xml: HTTP status 404"}},
      {"the check list declares an entity",
       {[&] {
          std::filesystem::rename(Release() + "/checkvek.xml", Release() + "/checkvek.xml.away");
          ASSERT_TRUE(WriteFile(Release() + "/checkvek.xml", "<!DOCTYPE Files [<!ENTITY e \"x\">]><Files/>"));
        },
        [&] { std::filesystem::rename(Release() + "/checkvek.xml.away", Release() + "/checkvek.xml"); }},
       {"patch info: attempt 64 failed: checkvek.xml: not well-formed XML, or it declares entities or elements"}},
      {"one file is missing on the server",
       away(Release() + "/data/new/deep/readme.txt"),
       {"patching: " + readme + ": attempt 1 failed: " + readmeRequest + ": HTTP status 404",
        "patching: " + readme + ": attempt 11 failed: " + readmeRequest + ": HTTP status 404 (given up)",
        "patching: failed: " + readme + ": given up: " + readmeRequest + ": HTTP status 404"}},
      {"a file lies where a folder must be made",
       {[&] { ASSERT_TRUE(WriteFile(Install("data/new"), "in the way")); },
        [&] { std::filesystem::remove(Install("data/new")); }},
       {"patching: " + readme + ": attempt 1 failed: creating the folder " + Install("data/new/deep") +
        ": Not a directory (error 3)"}},
  };
  const std::string logPath = root / "state/ostrend/patcher.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = ReadFile(logPath).size();
    c.spoilAndMend.first();
    std::string output;
    EXPECT_EQ(Run({}, &output), 1) << output;
    c.spoilAndMend.second();
    const std::string log = ReadFile(logPath).substr(before);
    EXPECT_TRUE(Contains(log, " run: installation folder " + Install() + "\n")) << log;
    for (const std::string& line : c.logged) EXPECT_TRUE(Contains(log, " " + line + "\n")) << line << "\n" << log;
  }
}

// Behind a proxy that asks for credentials (nginx as a forward proxy answering
// 407 without the right Proxy-Authorization): the log names the status and
// the proxy, never the credentials; with the right ones in http_proxy the run
// goes through it.
TEST_F(PatcherEndToEnd, AProxyThatAsksForCredentialsIsNamedInTheLogWithoutThem) {
  Serve();
  InstallLoader();
  // "Basic " and base64 of "player:secret".
  testsupport::NginxServer proxy(root / "www", 0,
                                 "location / {\n"
                                 "  if ($http_proxy_authorization != \"Basic cGxheWVyOnNlY3JldA==\") {\n"
                                 "    add_header Proxy-Authenticate 'Basic realm=\"proxy\"' always;\n"
                                 "    return 407;\n"
                                 "  }\n"
                                 "  proxy_pass http://127.0.0.1:" + std::to_string(server->Port()) + ";\n"
                                 "}\n");
  ASSERT_TRUE(proxy.Ok()) << proxy.Error();
  const std::string at = "127.0.0.1:" + std::to_string(proxy.Port());
  const std::string logPath = root / "state/ostrend/patcher.log";
  struct Case {
    const char* proxyUrl;
    const char* credentials;  // as the log says
  } cases[] = {{"http://", "without credentials"}, {"http://player:wrong-guess@", "with credentials"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxyUrl);
    extraEnvironment = {"http_proxy=" + std::string(c.proxyUrl) + at, "no_proxy=", "NO_PROXY="};
    const size_t before = ReadFile(logPath).size();
    std::string output;
    EXPECT_EQ(Run({}, &output), 1) << output;
    const std::string log = ReadFile(logPath).substr(before);
    EXPECT_TRUE(Contains(log, "patch path: attempt 64 failed: GET /Ostrend/PatchPath/PatchPath_64.dat: HTTP status 407, "
                              "credentials refused or missing, from the proxy " + at + " (http_proxy, " +
                              c.credentials + ")\n"))
        << log;
    EXPECT_FALSE(Contains(log, "wrong-guess") || Contains(log, "player")) << log;
  }
  EXPECT_TRUE(proxy.Requests(1).size() >= 1);
  extraEnvironment = {"http_proxy=http://player:secret@" + at, "no_proxy=", "NO_PROXY="};
  const size_t origin = server->Requests().size();
  std::string output;
  EXPECT_EQ(Run({}, &output), 0) << output;
  EXPECT_EQ(ReadFile(Install("data/q5.exe")), "the client program");
  EXPECT_GT(server->Requests().size(), origin);
  size_t passed = 0;
  for (const auto& request : proxy.Requests()) passed += request.status == 200;
  EXPECT_GT(passed, 0u) << "through the proxy to the origin";
  EXPECT_FALSE(Contains(ReadFile(logPath), "secret"));
}

// A disk that fills while files are written: the failed attempt names the
// system's error. (Three pages: one for the release's documents, which wait
// there before the disk check, and two that pass the check for 5547 bytes but
// cannot hold the four files.)
TEST_F(PatcherEndToEnd, AFullDiskIsLoggedWithTheSystemsError) {
  Serve();
  CSmallDisk disk(Install(), "size=12k,mode=0755");
  if (!disk.Mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (" << disk.Error() << "); the test needs one";
  std::string output;
  EXPECT_EQ(Run({}, &output), 1) << output;
  const std::string log = ReadFile(root / "state/ostrend/patcher.log");
  EXPECT_TRUE(Contains(log, " run: installation folder " + Install() + "\n")) << log;
  const std::regex attempt(
      R"( patching: data\\[^:]+: attempt 1 failed: [^\n]*: No space left on device \(error 112\)\n)");
  EXPECT_TRUE(std::regex_search(log, attempt)) << log;
}

// The updated patcher lies on a file system where no program may run: neither
// taking over this process nor starting it works, and the run says so, as
// when the restart is refused, instead of ending without a word.
TEST_F(PatcherEndToEnd, AnUpdatedPatcherThatCannotBeStartedSaysSo) {
  Client("ostrend-patcher", ReadFile(OSTREND_PATCHER) + "\n-- next version --\n");
  Serve();
  CSmallDisk disk(Install(), "size=64m,mode=0755", MS_NOEXEC);
  if (!disk.Mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (" << disk.Error() << "); the check needs one";
  std::string output;
  EXPECT_EQ(Run({}, &output), 1) << output;
  EXPECT_TRUE(Contains(output, "\nUnable to download patch file\nPlease try again.\n")) << output;
  const std::string log = ReadFile(root / "state/ostrend/patcher.log");
  EXPECT_TRUE(Contains(log, "self-update: the new patcher could not be started")) << log;
}

TEST_F(PatcherEndToEnd, VerifyThroughTheLaunchScriptRepairsAMediaFileTheCacheCallsIntact) {
  const std::string launch = OSTREND_SOURCE_DIR "/packaging/ostrend-launch";
  Client("data/intro.ogg", std::string(40000, 'o'));
  Serve();
  InstallLoader();
  std::string output;
  ASSERT_EQ(Run({}, &output), 0) << output;
  ASSERT_TRUE(ReadFile(Install("data/intro.ogg")) == std::string(40000, 'o'));

  // Damaged in place: the same length, the same last-write time.
  const std::string ogg = Install("data/intro.ogg");
  struct stat info {};
  ASSERT_EQ(stat(ogg.c_str(), &info), 0);
  const std::string damaged = std::string(20000, 'o') + std::string(20000, '?');
  ASSERT_TRUE(WriteFile(ogg, damaged));
  const timespec times[2] = {info.st_atim, info.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, ogg.c_str(), times, 0), 0);

  auto runThroughScript = [&](const std::vector<std::string>& args) {
    std::vector<std::string> environment = Environment();
    for (std::string& entry : environment) {
      if (entry.rfind("PATH=", 0) == 0) entry = "PATH=" + std::filesystem::path(OSTREND_PATCHER).parent_path().string() + ":" + entry.substr(5);
    }
    environment.push_back("OSTREND_GAME_DIR=" + Install());
    CPatcherProcess run(launch, Install(), environment, RunOptions(args));
    const int status = run.Finish();
    output = run.Output();
    return status;
  };

  // A normal run trusts the cache entry: the file stays as it is.
  size_t seen = server->Requests().size();
  EXPECT_EQ(runThroughScript({}), 0) << output;
  EXPECT_TRUE(ReadFile(ogg) == damaged) << "a normal run read the file";
  EXPECT_EQ(RequestsFor("/Ostrend/Patch/data/intro.ogg"), 1u) << "only the first run's download";

  // --verify reads it, finds it damaged and downloads it again; the game is
  // not given the option.
  ASSERT_TRUE(std::filesystem::remove(Install("data/xigncode/launch.record")));
  seen = server->Requests().size();
  EXPECT_EQ(runThroughScript({"--verify", "-x"}), 0) << output;
  EXPECT_TRUE(ReadFile(ogg) == std::string(40000, 'o')) << "--verify left the damage";
  EXPECT_EQ(RequestsFor("/Ostrend/Patch/data/intro.ogg", seen + 1), 2u);
  EXPECT_EQ(LaunchRecord(), (std::vector<std::string>{Install("data"), Install("data/q5.exe"), "-x", kToken}));

  EXPECT_EQ(runThroughScript({"--help"}), 0);
  EXPECT_TRUE(Contains(output, "--verify")) << output;
}

}  // namespace
