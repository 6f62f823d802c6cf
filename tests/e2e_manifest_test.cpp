// The release manifest end to end: releases made by ostrend-publish, served by
// nginx, patched by the real ostrend-patcher without a display. An attacker on
// the path is played by editing the served release: a file swapped for another
// of the same size and Adler-32 (with the unsigned check list edited to match),
// the signed patch info re-split into other names, an older release replayed,
// the manifest removed.
#include <gtest/gtest.h>
#include <initializer_list>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/FileFingerprint.h"
#include "archive/Fingerprint.h"
#include "meta/PatchInfo.h"
#include "meta/PatchInfoDoc.h"
#include "platform/FileNames.h"
#include "tests/support/NginxServer.h"
#include "tests/support/PatcherProcess.h"
#include "tests/support/PublishStep.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPort.h"
#include "tools/Digest.h"
#include "tools/Publish.h"

extern char** environ;

namespace {

using testsupport::Contains;
using testsupport::Publish;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

const std::string kPrivateKey = OSTREND_SOURCE_DIR "/tests/keys/TEST-ONLY-private.pk8.der";
const std::string kPublicKey = OSTREND_SOURCE_DIR "/tests/keys/TEST-ONLY-public.der";
const std::string kLoader = "data/xigncode/xldr_Ostrend_NA_loader_x64.exe";
const std::string kVersionRefused = "\nUnable to download the file version\nUnable to download the file version\n";
// A guard against a hung child, not a measure of anything.
constexpr int kGiveUpMs = 180000;


std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Other bytes of the same length and Adler-32: +1, -2, +1 on three neighbours
// leaves both of the checksum's sums as they were. at is where to start looking.
std::string Forged(std::string bytes, size_t at = 0) {
  for (size_t i = at; i + 2 < bytes.size(); ++i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    if (byte(i) < 255 && byte(i + 1) >= 2 && byte(i + 2) < 255) {
      bytes[i] = static_cast<char>(byte(i) + 1);
      bytes[i + 1] = static_cast<char>(byte(i + 1) - 2);
      bytes[i + 2] = static_cast<char>(byte(i + 2) + 1);
      return bytes;
    }
  }
  ADD_FAILURE() << "nothing to forge";
  return bytes;
}

// The patcher, run to its end: standard input from /dev/null, standard output
// and error read until every program holding them (the loader too) has ended.
int RunPatcher(const std::string& program, const std::string& folder, const std::vector<std::string>& environment,
               std::string* output) {
  testsupport::CPatcherProcess::Options options;
  options.giveUpMs = kGiveUpMs;
  testsupport::CPatcherProcess run(program, folder, environment, options);
  const int status = run.Finish();
  *output = run.Output();
  return status;
}

class ManifestEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"install", "config", "state", "runtime", "www/Ostrend/PatchPath"}) {
      fs::create_directories(root / folder);
    }
    ASSERT_TRUE(WriteFile(Source("data/q5.exe"), "the client program, version 2"));
    ASSERT_TRUE(WriteFile(Source("data/readme.txt"), "read me"));
    ASSERT_TRUE(WriteArchive(Source("data/script.vek"), ArchiveVersion::V07, ScriptV2()));
    ASSERT_EQ(Publish({"patch-path", "http://127.0.0.1/Ostrend/Patch", root / "www/Ostrend/PatchPath/PatchPath_64.dat"}), 0);
    server = std::make_unique<testsupport::NginxServer>(root / "www", testsupport::PatcherPort());
    ASSERT_TRUE(server->Ok()) << server->Error();
    InstallLoader();
  }

  static std::vector<ArchiveItem> ScriptV2() {
    return {{"a.lua", "print('a2')", 0x5f000010, 11, 0, "id-a"},
            {"b.lua", std::string(5000, 'b'), 0x5f000001, 5000, 0, "id-b"}};
  }
  std::string Source(const std::string& name) const { return root / ("client/" + name); }
  std::string Release() const { return root / "www/Ostrend/Patch"; }
  std::string Install(const std::string& name = "") const { return root / ("install/" + name); }

  // Publishes the client folder as the served release (replacing it).
  void Serve(const std::string& serial, const std::string& client = "7") {
    fs::remove_all(Release());
    ASSERT_EQ(Publish({"release", "--key", kPrivateKey, "--packing", "2", "--client", client, "--serial", serial,
                       root / "client", Release()}),
              0);
    ASSERT_TRUE(fs::exists(Release() + "/manifest.xml"));
    ASSERT_TRUE(fs::exists(Release() + "/manifest.xml.sig"));
  }
  // Releases of the client as version 1 (serial first) and as version 2
  // (serial second), kept beside the served folder for ServeVersion.
  void PublishTwoVersions(const std::string& first, const std::string& second) {
    ASSERT_TRUE(WriteFile(Source("data/q5.exe"), "the client program, version 1"));
    Serve(first, "7");
    fs::rename(Release(), root / "version1");
    ASSERT_TRUE(WriteFile(Source("data/q5.exe"), "the client program, version 2"));
    Serve(second, "8");
    fs::rename(Release(), root / "version2");
  }
  // Serves a copy of "version1" or "version2".
  void ServeVersion(const std::string& version) {
    fs::remove_all(Release());
    fs::copy(root / version, Release(), fs::copy_options::recursive);
  }
  void RemoveManifest() {
    ASSERT_TRUE(fs::remove(Release() + "/manifest.xml"));
    ASSERT_TRUE(fs::remove(Release() + "/manifest.xml.sig"));
  }
  // What an attacker does besides swapping a file: the check list is not
  // signed, so it is made to list the swapped file's digest.
  void SwapServedFile(const std::string& name, const std::string& bytes) {
    const std::string path = Release() + "/" + name;
    const FileFingerprint before = ComputeFingerprint(path, FingerprintStores{});
    std::string oldDigest, newDigest;
    ASSERT_TRUE(FileDigest(path, &oldDigest));
    ASSERT_TRUE(WriteFile(path, bytes));
    ASSERT_EQ(ComputeFingerprint(path, FingerprintStores{}), before) << "the swapped file must look the same to the patch info";
    ASSERT_TRUE(FileDigest(path, &newDigest));
    const std::string checkList = Release() + "/checkvek.xml";
    if (Contains(ReadFile(checkList), oldDigest)) {
      ASSERT_TRUE(WriteFile(checkList, Replaced(ReadFile(checkList), oldDigest, newDigest)));
    }
  }

  void InstallLoader() {
    const std::string path = Install(kLoader);
    ASSERT_TRUE(WriteFile(path, "#!/bin/sh\ntouch \"$(dirname \"$0\")/launched\"\n"));
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }
  bool Launched() const { return fs::exists(Install("data/xigncode/launched")); }

  // A refused release is tried 64 times: without the product's waits between
  // the attempts here.
  std::vector<std::string> Environment() const {
    std::vector<std::string> environment = testsupport::PrivateEnvironment(root.Path());
    environment.push_back("OSTREND_TEST_NET_LIMITS=retry=1");
    return environment;
  }
  int Run(std::string* output, const std::string& folder = "", const std::string& program = OSTREND_PATCHER) {
    fs::remove(Install("data/xigncode/launched"));
    return RunPatcher(program, folder.empty() ? Install() : folder, Environment(), output);
  }
  std::string Log() const { return ReadFile(root / "state/ostrend/patcher.log"); }
  size_t RequestsFor(const std::string& uri, size_t atLeast = 0) const {
    size_t count = 0;
    for (const auto& request : server->Requests(atLeast)) count += request.uri == uri;
    return count;
  }

  TempDir root;
  std::unique_ptr<testsupport::NginxServer> server;
};

}  // namespace

// The documented limit: without a manifest the patch info's size and Adler-32
// are all that bind a file, and a swapped one is installed.
TEST_F(ManifestEndToEnd, SwappedClientIsRefusedWithAManifestAndTakenWithout) {
  Serve("100");
  const std::string forged = Forged(ReadFile(Source("data/q5.exe")));
  SwapServedFile("data/q5.exe", forged);

  std::string output;
  EXPECT_EQ(Run(&output), 1) << output;
  EXPECT_TRUE(Contains(output, "data\\q5.exe Unable to download patch file")) << output;
  EXPECT_FALSE(fs::exists(Install("data/q5.exe")));
  EXPECT_EQ(RequestsFor("/Ostrend/Patch/data/q5.exe", 11), 11u);
  EXPECT_FALSE(Launched());

  // The failed run accepted nothing, so the same installation still takes a
  // release without a manifest, swapped file and all.
  RemoveManifest();
  EXPECT_EQ(Run(&output), 0) << output;
  EXPECT_EQ(ReadFile(Install("data/q5.exe")), forged);
  EXPECT_TRUE(Launched());
  EXPECT_TRUE(Contains(Log(), "manifest: the release carries no strong digests")) << Log();
}

// An archive rebuilt by a merge is checked before it replaces the old one.
TEST_F(ManifestEndToEnd, SwappedArchiveEntryIsNeverMergedIn) {
  Serve("100");
  // The installation has the previous version: a.lua differs and is fetched.
  std::vector<ArchiveItem> old = ScriptV2();
  old[0].data = "print('a1')";
  ASSERT_TRUE(WriteArchive(Install("data/script.vek"), ArchiveVersion::V07, old));
  const std::string oldArchive = ReadFile(Install("data/script.vek"));
  const std::string genuine = ReadFile(Release() + "/data/script.vek");
  const std::string forged = Forged(genuine, genuine.find("print('a2')"));
  SwapServedFile("data/script.vek", forged);

  std::string output;
  EXPECT_EQ(Run(&output), 1) << output;
  EXPECT_TRUE(Contains(output, "data\\script.vek Unable to download patch file")) << output;
  const std::string left = ReadFile(Install("data/script.vek"));
  EXPECT_NE(left, forged);
  EXPECT_TRUE(left.empty() || left == oldArchive);
  bool merged = false;
  for (const auto& request : server->Requests()) merged |= request.uri == "/Ostrend/Patch/data/script.vek" && request.range != "-";
  EXPECT_TRUE(merged) << "the first attempt must have been a merge";
  EXPECT_FALSE(Launched());
}

// The self-update copy is checked before it is swapped in and run.
TEST_F(ManifestEndToEnd, SwappedPatcherIsNeverRun) {
  const std::string current = ReadFile(OSTREND_PATCHER);
  ASSERT_FALSE(current.empty());
  const std::string next = current + "\n-- next version of the patcher --\n";
  ASSERT_TRUE(WriteFile(Source("ostrend-patcher"), next));
  Serve("100");
  SwapServedFile("ostrend-patcher", Forged(next, current.size()));
  ASSERT_TRUE(WriteFile(Install("ostrend-patcher"), current));
  ASSERT_EQ(chmod(Install("ostrend-patcher").c_str(), 0755), 0);

  std::string output;
  EXPECT_EQ(Run(&output, "", Install("ostrend-patcher")), 1) << output;
  EXPECT_TRUE(Contains(output, "\nUnable to download patch file\nPlease try again.\n")) << output;
  EXPECT_TRUE(ReadFile(Install("ostrend-patcher")) == current);
  EXPECT_FALSE(fs::exists(Install("ostrend-patcher.tmp.tmp")));
  EXPECT_FALSE(Contains(Log(), "self-update: the new patcher was started")) << Log();
}

// The signed message of the patch info has no boundaries between fields, so its
// signature also covers other splits of the same bytes into names.
TEST_F(ManifestEndToEnd, ResplitPatchInfoIsRefusedWithAManifest) {
  Serve("100");
  const std::string document = ReadFile(Release() + "/patchinfo.xml");
  const size_t start = document.find("<File Name=\"data\\q5.exe\"");
  ASSERT_NE(start, std::string::npos) << document;
  const std::string entry = document.substr(start, document.find("/>", start) + 2 - start);
  const std::string resplit =
      Replaced(document, entry, "<File Name=\"data\\q\"/>\n    " + Replaced(entry, "data\\q5.exe", "5.exe"));
  // The signature alone takes it.
  PatchInfo info;
  ASSERT_TRUE(ParsePatchInfo(resplit, ReadFile(kPublicKey), info));
  ASSERT_EQ(info.files.count("5.exe"), 1u);
  ASSERT_EQ(info.files.count("data\\q"), 1u);
  ASSERT_TRUE(WriteFile(Release() + "/patchinfo.xml", resplit));

  std::string output;
  EXPECT_EQ(Run(&output), 1) << output;
  EXPECT_TRUE(Contains(output, kVersionRefused)) << output;
  EXPECT_EQ(RequestsFor("/Ostrend/Patch/patchinfo.xml", 64), 64u);
  EXPECT_FALSE(Launched());
  EXPECT_FALSE(fs::exists(Install("5.exe")));
  EXPECT_FALSE(fs::exists(Install("data/q5.exe")));
  EXPECT_TRUE(Contains(Log(), "manifest: the manifest lists 3 files, the patch info 4")) << Log();
}

// Once an installation has accepted a manifest, every way back is refused and
// changes nothing; another installation of the same user is not bound by it.
// (An older release with its manifest: StaleEdgeStartsAnIntactInstallationAndNeverDowngrades.)
TEST_F(ManifestEndToEnd, AfterAcceptanceOlderReleasesAndMissingManifestsAreRefused) {
  PublishTwoVersions("100", "200");

  ServeVersion("version2");
  std::string output;
  ASSERT_EQ(Run(&output), 0) << output;
  ASSERT_EQ(ReadFile(Install("data/q5.exe")), "the client program, version 2");

  struct Case {
    const char* what;
    std::function<void()> serve;
    const char* logged;
  } cases[] = {
      {"the manifest removed", [&] { ServeVersion("version2"); RemoveManifest(); },
       "the release carries no manifest, but this installation accepted one (serial 200)"},
      {"the manifest's signature broken", [&] {
         ServeVersion("version2");
         ASSERT_TRUE(WriteFile(Release() + "/manifest.xml",
                               Replaced(ReadFile(Release() + "/manifest.xml"), "Serial=\"200\"", "Serial=\"201\"")));
       }, "the manifest's signature does not verify"},
      {"the older release without its manifest", [&] { ServeVersion("version1"); RemoveManifest(); },
       "the release carries no manifest, but this installation accepted one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.serve();
    const std::string registry = ReadFile(root / "config/ostrend/registry.db");
    EXPECT_EQ(Run(&output), 1) << output;
    EXPECT_TRUE(Contains(output, kVersionRefused)) << output;
    EXPECT_EQ(ReadFile(Install("data/q5.exe")), "the client program, version 2");
    EXPECT_FALSE(Launched());
    EXPECT_TRUE(Contains(Log(), "manifest: " + std::string(c.logged))) << Log();
    EXPECT_TRUE(ReadFile(root / "config/ostrend/registry.db") == registry) << "nothing is written";
  }

  // The accepted release itself is still taken.
  ServeVersion("version2");
  EXPECT_EQ(Run(&output), 0) << output;
  // Another installation folder has accepted nothing: the older release
  // without a manifest patches it as before.
  ServeVersion("version1");
  RemoveManifest();
  fs::create_directories(root / "other");
  EXPECT_EQ(Run(&output, root / "other"), 1) << output;  // no loader there, but patched
  EXPECT_EQ(ReadFile(root / "other/data/q5.exe"), "the client program, version 1");
}

// A cache or an edge that still serves the previous release: an installation
// that matches its kept release (the one it accepted) starts the game without
// a download; one that does not, or whose kept release does not verify, is
// refused as before. Nothing is downgraded, nothing written.
TEST_F(ManifestEndToEnd, StaleEdgeStartsAnIntactInstallationAndNeverDowngrades) {
  PublishTwoVersions("100", "200");
  std::string output;
  // Another installation that accepted release 1: its kept release is genuine, and older.
  ServeVersion("version1");
  fs::create_directories(root / "other");
  EXPECT_EQ(Run(&output, root / "other"), 1) << output;  // no loader there, but patched
  const std::string olderKept = ReadFile(root / ("other/" + std::string(platform::kKeptReleaseName)));
  ASSERT_FALSE(olderKept.empty());
  ServeVersion("version2");
  ASSERT_EQ(Run(&output), 0) << output;
  ASSERT_EQ(ReadFile(Install("data/q5.exe")), "the client program, version 2");
  const std::string kept = Install(platform::kKeptReleaseName);
  ASSERT_TRUE(fs::exists(kept));
  const std::string keptBytes = ReadFile(kept);
  ServeVersion("version1");

  struct Case {
    const char* what;
    std::function<void()> change;  // to the installation
    bool starts;
    const char* logged;
  } cases[] = {
      {"intact", [] {}, true, "the installation is checked against the accepted one (serial 200)"},
      {"the client changed", [&] { ASSERT_TRUE(WriteFile(Install("data/q5.exe"), "the client program, version X")); },
       false, "the installation does not match the accepted release, and the server offers an older one"},
      {"the kept manifest edited", [&] { ASSERT_TRUE(WriteFile(kept, Replaced(keptBytes, "Serial=\"200\"", "Serial=\"201\""))); },
       false, "the kept manifest: the manifest's signature does not verify"},
      {"the kept patch info edited", [&] {
         const size_t patchInfo = keptBytes.find("<Patchinfo");
         ASSERT_NE(patchInfo, std::string::npos);
         ASSERT_TRUE(WriteFile(kept, keptBytes.substr(0, patchInfo) +
                                         Replaced(keptBytes.substr(patchInfo), "q5.exe", "q6.exe")));
       },
       false, "the kept patch info"},
      {"the kept release lost", [&] { ASSERT_TRUE(fs::remove(kept)); }, false, "no kept release can be read"},
      {"the kept release cut short", [&] { ASSERT_TRUE(WriteFile(kept, keptBytes.substr(0, keptBytes.size() - 1))); },
       false, "the kept release does not read"},
      {"an older genuine release kept instead", [&] { ASSERT_TRUE(WriteFile(kept, olderKept)); }, false,
       "the kept release (serial 100) is not the accepted one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    const std::string client = ReadFile(Install("data/q5.exe"));
    const std::string registry = ReadFile(root / "config/ostrend/registry.db");
    const size_t logStart = Log().size();
    const size_t requests = server->Requests().size();
    EXPECT_EQ(Run(&output), c.starts ? 0 : 1) << output;
    EXPECT_EQ(Launched(), c.starts);
    if (!c.starts) {
      EXPECT_TRUE(Contains(output, kVersionRefused)) << output;
    }
    EXPECT_TRUE(Contains(Log().substr(logStart), "manifest: serial 100 is older than the accepted 200")) << Log();
    EXPECT_TRUE(Contains(Log().substr(logStart), c.logged)) << Log();
    EXPECT_EQ(ReadFile(Install("data/q5.exe")), client) << "never downgraded, never touched";
    const auto logged = server->Requests(requests);
    for (size_t i = requests; i < logged.size(); ++i) {
      const auto& request = logged[i];
      EXPECT_TRUE(Contains(request.uri, ".xml") || Contains(request.uri, "PatchPath")) << "downloaded " << request.uri;
    }
    EXPECT_TRUE(ReadFile(root / "config/ostrend/registry.db") == registry) << "nothing is written";
    // Each case on the intact installation and its kept release.
    ASSERT_TRUE(WriteFile(Install("data/q5.exe"), "the client program, version 2"));
    ASSERT_TRUE(WriteFile(kept, keptBytes));
  }
  // The accepted release itself is patched and taken as before.
  ServeVersion("version2");
  EXPECT_EQ(Run(&output), 0) << output;
  EXPECT_TRUE(ReadFile(kept) == keptBytes);
}

// Whatever lies at the kept release's name (a folder, a named pipe, a link,
// a file too long to be one): with a stale server the run is refused without
// hanging; with the accepted release the game starts and the serial is
// stored, and a link is replaced, never written through.
TEST_F(ManifestEndToEnd, AnythingAtTheKeptReleasesNameNeitherHangsNorIsWrittenThrough) {
  PublishTwoVersions("100", "200");
  std::string output;
  ServeVersion("version2");
  ASSERT_EQ(Run(&output), 0) << output;
  const std::string kept = Install(platform::kKeptReleaseName);
  const std::string keptBytes = ReadFile(kept);
  const std::string outside = root / "outside";
  const std::string other = "not the patcher's";

  struct Case {
    const char* what;
    std::function<void()> plant;
    bool replaced;  // the run with the accepted release puts the kept release there
  } cases[] = {
      {"a folder", [&] { fs::create_directories(kept + "/inside"); }, false},
      {"a named pipe", [&] { ASSERT_EQ(mkfifo(kept.c_str(), 0644), 0); }, true},
      {"a link to a file elsewhere", [&] {
         ASSERT_TRUE(WriteFile(outside, other));
         fs::create_symlink(outside, kept);
       }, true},
      {"a link to itself", [&] { fs::create_symlink(kept, kept); }, true},
      {"a file too long to be one", [&] {
         ASSERT_TRUE(WriteFile(kept, keptBytes));
         fs::resize_file(kept, uint64_t{64} << 20);
       }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(kept);
    c.plant();
    ServeVersion("version1");
    EXPECT_EQ(Run(&output), 1) << output;
    EXPECT_TRUE(Contains(output, kVersionRefused)) << output;
    EXPECT_EQ(ReadFile(Install("data/q5.exe")), "the client program, version 2");
    ServeVersion("version2");
    EXPECT_EQ(Run(&output), 0) << output;
    EXPECT_TRUE(Launched());
    EXPECT_TRUE(Contains(ReadFile(Install(platform::kInstallationStateName)), "accepted-serial 200\n"));
    if (c.replaced) {
      EXPECT_TRUE(ReadFile(kept) == keptBytes);
    }
    if (fs::exists(outside)) {
      EXPECT_EQ(ReadFile(outside), other) << "written through a link";
    }
  }
}

#ifdef OSTREND_TEST_HOOKS
// Killed (SIGKILL) after keeping a release but before storing its serial: the
// records still name the release before it (or none, on the first release
// with a manifest), while the files and the kept release are the new one. A
// cache that then serves the release before is older than the kept release,
// which stands in for it: nothing is downgraded.
TEST_F(ManifestEndToEnd, KilledBetweenKeepingAReleaseAndStoringItsSerialNothingIsDowngraded) {
  PublishTwoVersions("100", "200");
  struct Case {
    const char* what;
    bool acceptedBefore;  // release 1 was accepted before release 2 was installed
  } cases[] = {{"the serial of the release before stored", true}, {"no serial stored yet", false}};
  std::string output;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Install());
    fs::remove_all(root / "config");
    fs::create_directories(root / "config");
    InstallLoader();
    if (c.acceptedBefore) {
      ServeVersion("version1");
      ASSERT_EQ(Run(&output), 0) << output;
    }
    const std::string recordBefore = ReadFile(Install(platform::kInstallationStateName));
    ServeVersion("version2");
    std::vector<std::string> environment = Environment();
    environment.push_back("OSTREND_HOLD_MERGE_AT=kept");
    testsupport::CPatcherProcess killed(OSTREND_PATCHER, Install(), environment, {});
    ASSERT_NE(killed.WaitForOutput("holding at kept"), std::string::npos) << killed.Output();
    killed.Signal(SIGKILL);
    EXPECT_EQ(killed.Finish(), -1);
    ASSERT_EQ(ReadFile(Install("data/q5.exe")), "the client program, version 2");
    ASSERT_TRUE(fs::exists(Install(platform::kKeptReleaseName)));
    ASSERT_EQ(ReadFile(Install(platform::kInstallationStateName)), recordBefore);

    ServeVersion("version1");
    const size_t logStart = Log().size();
    EXPECT_EQ(Run(&output), 0) << output;
    EXPECT_TRUE(Launched());
    EXPECT_EQ(ReadFile(Install("data/q5.exe")), "the client program, version 2") << "never downgraded";
    EXPECT_TRUE(Contains(Log().substr(logStart), "the installation is checked against the accepted one (serial 200)"))
        << Log();
    // The release itself is accepted once the server has it again.
    ServeVersion("version2");
    EXPECT_EQ(Run(&output), 0) << output;
    EXPECT_TRUE(Contains(ReadFile(Install(platform::kInstallationStateName)), "accepted-serial 200\n"));
  }
}

// While a run patches, the new release's documents wait beside the kept
// release, not in the patcher's memory (they run to tens of megabytes for a
// large release); the kept release changes only once the release is
// accepted. Killed meanwhile, the installation keeps the release before, and
// the next run keeps the new one.
TEST_F(ManifestEndToEnd, WhileARunPatchesTheNewReleaseWaitsBesideTheKeptOne) {
  PublishTwoVersions("100", "200");
  std::string output;
  ServeVersion("version1");
  ASSERT_EQ(Run(&output), 0) << output;
  const std::string kept = Install(platform::kKeptReleaseName);
  const std::string staged = kept + platform::kTemporarySuffix;
  const std::string keptBefore = ReadFile(kept);
  ASSERT_TRUE(Contains(keptBefore, "Serial=\"100\""));
  // A local archive that differs: the run merges it, and is held there.
  ASSERT_TRUE(WriteArchive(Install("data/script.vek"), ArchiveVersion::V07,
                           {{"a.lua", "print('a1')", 0x5f000010, 11, 0, "id-a"}}));
  ServeVersion("version2");
  std::vector<std::string> environment = Environment();
  environment.push_back("OSTREND_HOLD_MERGE_AT=table");
  testsupport::CPatcherProcess killed(OSTREND_PATCHER, Install(), environment, {});
  ASSERT_NE(killed.WaitForOutput("holding at table"), std::string::npos) << killed.Output();
  EXPECT_TRUE(ReadFile(kept) == keptBefore);
  const std::string waiting = ReadFile(staged);
  EXPECT_TRUE(Contains(waiting, "Serial=\"200\"")) << "the new release's documents wait beside the kept one";
  killed.Signal(SIGKILL);
  EXPECT_EQ(killed.Finish(), -1);
  EXPECT_TRUE(ReadFile(kept) == keptBefore) << "the release before stays kept";

  EXPECT_EQ(Run(&output), 0) << output;
  EXPECT_TRUE(ReadFile(kept) == waiting);
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_TRUE(Contains(ReadFile(Install(platform::kInstallationStateName)), "accepted-serial 200\n"));
}
#endif

// Acceptance outlives a per-user store overwritten with garbage (the
// installation keeps its own record too; the store is said to be damaged and
// made anew), and holds for the same folder reached by another path (the
// store keeps it by what the folder is, not by its path).
TEST_F(ManifestEndToEnd, AcceptanceSurvivesADamagedStoreAndAnotherPathToTheFolder) {
  PublishTwoVersions("1000", "2000");
  const auto serve = [&](const std::string& version, bool withManifest) {
    ServeVersion(version);
    if (!withManifest) RemoveManifest();
  };
  std::string output;
  serve("version2", true);
  ASSERT_EQ(Run(&output), 0) << output;

  const std::string store = root / "config/ostrend/registry.db";
  for (const char* companion : {"-wal", "-shm"}) fs::remove(store + companion);
  ASSERT_TRUE(WriteFile(store, std::string(8192, 'g')));
  serve("version1", false);
  EXPECT_EQ(Run(&output), 1) << output;
  EXPECT_TRUE(Contains(output, kVersionRefused)) << output;
  EXPECT_EQ(ReadFile(Install("data/q5.exe")), "the client program, version 2");
  EXPECT_TRUE(Contains(Log(), "options: the store " + store + " could not be read and was made anew")) << Log();
  EXPECT_TRUE(ReadFile(store + ".damaged") == std::string(8192, 'g'));

  // The accepted release again, so that the new store knows it; then the
  // installation's own record is lost, and the folder is reached by another path.
  serve("version2", true);
  ASSERT_EQ(Run(&output), 0) << output;
  ASSERT_TRUE(fs::remove(Install(platform::kInstallationStateName)));
  fs::create_directories(root / "alias");
  if (mount(Install().c_str(), (root / "alias").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "a folder cannot be mounted here (" << std::strerror(errno) << "); the check needs one";
  }
  serve("version1", false);
  const int status = Run(&output, root / "alias");
  umount2((root / "alias").c_str(), MNT_DETACH);
  EXPECT_EQ(status, 1) << output;
  EXPECT_TRUE(Contains(output, kVersionRefused)) << output;
  EXPECT_EQ(ReadFile(Install("data/q5.exe")), "the client program, version 2");
}

TEST_F(ManifestEndToEnd, ReleaseWithoutAManifestPatchesAFreshInstallationAsBefore) {
  Serve("100");
  RemoveManifest();
  std::string output;
  EXPECT_EQ(Run(&output), 0) << output;
  for (const char* name : {"data/q5.exe", "data/readme.txt", "data/script.vek"}) {
    EXPECT_TRUE(ReadFile(Install(name)) == ReadFile(Release() + "/" + name)) << name;
  }
  EXPECT_TRUE(Launched());
  EXPECT_TRUE(Contains(Log(), "manifest: the release carries no strong digests")) << Log();
  EXPECT_EQ(RequestsFor("/Ostrend/Patch/manifest.xml.sig"), 0u);
  // Nothing was accepted: the next run without a manifest is no different.
  EXPECT_EQ(Run(&output), 0) << output;
  EXPECT_TRUE(Launched());
}
