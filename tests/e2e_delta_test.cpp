// Deltas end to end: two releases made by ostrend-publish (the second with
// --previous), served by nginx, patched by the real ostrend-patcher from an
// installation of the first. A delta is used only when the signed manifest
// lists it and the local file is its base; a delta that is missing, cut short,
// damaged or made from another base gives way to the whole file in the same
// run; a run killed while fetching or applying one is finished by the next.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive/Fingerprint.h"
#include "archive/StrongDigest.h"
#include "meta/Manifest.h"
#include "tests/support/NginxServer.h"
#include "tests/support/PatcherProcess.h"
#include "tests/support/PublishStep.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPort.h"
#include "tools/Delta.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Contains;
using testsupport::Publish;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::string kPrivateKey = OSTREND_SOURCE_DIR "/tests/keys/TEST-ONLY-private.pk8.der";
const std::string kLoader = "data/xigncode/xldr_Ostrend_NA_loader_x64.exe";
const std::string kGame = "data/game.bin";
const std::string kGameUri = "/Ostrend/Patch/data/game.bin";
// A guard against a hung child, not a measure of anything.
constexpr int kGiveUpMs = 120000;

// A program-like file that does not compress: only a delta makes it small.
std::string Noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class DeltaEndToEnd : public ::testing::Test {
 public:
  void SetUp() override {
    for (const char* folder : {"install", "config", "state", "runtime", "www/Ostrend/PatchPath"}) {
      fs::create_directories(root / folder);
    }
    older = Noise(kGameSize, 1);
    newer = older;
    // 60 scattered edits of 10000 bytes: a delta of some 600 kB, large enough
    // to be caught arriving (what arrives reaches the partial in large steps).
    const std::string edits = Noise(60 * kEdit, 2);
    for (size_t i = 0; i < 60; ++i) newer.replace(i * (kGameSize / 60) + 777, kEdit, edits.substr(i * kEdit, kEdit));
    ASSERT_TRUE(WriteFile(Source("data/q5.exe"), "the client program, version 1"));
    ASSERT_TRUE(WriteFile(Source(kGame), older));
    ASSERT_EQ(Publish({"release", "--key", kPrivateKey, "--packing", "2", "--client", "7", "--serial", "100",
                       root / "client", root / "version1"}),
              0);
    ASSERT_TRUE(WriteFile(Source("data/q5.exe"), "the client program, version 2"));
    ASSERT_TRUE(WriteFile(Source(kGame), newer));
    ASSERT_EQ(Publish({"release", "--key", kPrivateKey, "--packing", "2", "--client", "8", "--serial", "200",
                       "--previous", root / "version1", root / "client", Release()}),
              0);
    ASSERT_EQ(Publish({"patch-path", "http://127.0.0.1/Ostrend/Patch", root / "www/Ostrend/PatchPath/PatchPath_64.dat"}),
              0);
    // The installation holds the first release.
    fs::copy(root / "version1/data", Install("data"), fs::copy_options::recursive);
    const std::string loader = Install(kLoader);
    ASSERT_TRUE(WriteFile(loader, "#!/bin/sh\ntouch \"$(dirname \"$0\")/launched\"\n"));
    ASSERT_EQ(chmod(loader.c_str(), 0755), 0);
    std::string document = ReadFile(Release() + "/manifest.xml");
    const size_t at = document.find("<Delta Name=\"");
    ASSERT_NE(at, std::string::npos) << document;
    const size_t from = at + 13;
    deltaName = document.substr(from, document.find('"', from) - from);
    deltaPath = Release() + "/" + Replaced(deltaName, "\\", "/");
    deltaUri = "/Ostrend/Patch/" + Replaced(deltaName, "\\", "/");
    ASSERT_LT(fs::file_size(deltaPath), kGameSize / 4);
  }

  void Serve(const std::string& config = "") {
    server = std::make_unique<testsupport::NginxServer>(root / "www", testsupport::PatcherPort(), config);
    ASSERT_TRUE(server->Ok()) << server->Error();
  }

  std::string Source(const std::string& name) const { return root / ("client/" + name); }
  std::string Release() const { return root / "www/Ostrend/Patch"; }
  std::string Install(const std::string& name = "") const { return root / ("install/" + name); }
  std::string Log() const { return ReadFile(root / "state/ostrend/patcher.log"); }

  std::unique_ptr<testsupport::CPatcherProcess> Start(const std::string& hold = "") const {
    std::vector<std::string> environment = testsupport::PrivateEnvironment(root.Path());
    environment.push_back("OSTREND_TEST_NET_LIMITS=retry=1");
    if (!hold.empty()) environment.push_back("OSTREND_HOLD_MERGE_AT=" + hold);
    testsupport::CPatcherProcess::Options options;
    options.readInBackground = true;
    options.giveUpMs = kGiveUpMs;
    options.failOnGiveUp = hold.empty();
    return std::make_unique<testsupport::CPatcherProcess>(OSTREND_PATCHER, Install(), environment, options);
  }
  int Run(std::string* output) const {
    auto run = Start();
    const int status = run->Finish();
    *output = run->Output();
    return status;
  }

  std::vector<testsupport::LoggedRequest> Logged(const std::string& uri) const {
    std::vector<testsupport::LoggedRequest> found;
    for (const auto& request : server->Requests()) {
      if (request.uri == uri) found.push_back(request);
    }
    return found;
  }
  int64_t BytesSent(const std::string& uri) const {
    int64_t sent = 0;
    for (const auto& request : Logged(uri)) sent += request.bytesSent;
    return sent;
  }

  // The installation is the second release, with nothing of the patcher's beside its files.
  void ExpectTheNewRelease() {
    EXPECT_TRUE(ReadFile(Install(kGame)) == newer);
    EXPECT_EQ(ReadFile(Install("data/q5.exe")), "the client program, version 2");
    for (const auto& entry : fs::recursive_directory_iterator(Install())) {
      const std::string name = entry.path().filename().string();
      for (const char* ending : {".part", ".info", ".tmp"}) EXPECT_FALSE(name.ends_with(ending)) << entry.path();
    }
    EXPECT_TRUE(fs::exists(Install("data/xigncode/launched")));
  }

  // Rewrites the served manifest with edit and signs it again with the
  // release's key (a publisher's mistake, not an attacker's).
  void Resign(const std::function<std::string(std::string)>& edit) {
    const std::string document = edit(ReadFile(Release() + "/manifest.xml"));
    std::string signature;
    ASSERT_TRUE(SignManifest(document, ReadFile(kPrivateKey), &signature));
    ASSERT_TRUE(WriteFile(Release() + "/manifest.xml", document));
    ASSERT_TRUE(WriteFile(Release() + "/manifest.xml.sig", signature));
  }

  static constexpr size_t kGameSize = 3000000;
  static constexpr size_t kEdit = 10000;
  TempDir root;
  std::unique_ptr<testsupport::NginxServer> server;
  std::string older, newer;
  std::string deltaName, deltaPath, deltaUri;
};

}  // namespace

TEST_F(DeltaEndToEnd, TheChangedFileIsMadeFromItsDelta) {
  Serve();
  std::string output;
  ASSERT_EQ(Run(&output), 0) << output;
  ExpectTheNewRelease();
  EXPECT_EQ(Logged(kGameUri).size(), 0u);
  ASSERT_EQ(Logged(deltaUri).size(), 1u);
  const std::string log = Log();
  EXPECT_TRUE(Contains(log, "1 downloaded, 1 from a delta")) << log;
  const uint64_t saved = kGameSize - fs::file_size(deltaPath);
  EXPECT_TRUE(Contains(log, std::to_string(saved) + " byte(s) saved by deltas")) << log;
}

// The local file is not the delta's base (changed since it was installed):
// the delta is never fetched.
TEST_F(DeltaEndToEnd, ALocalFileThatIsNotTheBaseIsFetchedWhole) {
  std::string changed = older;
  changed[12345] ^= 1;
  ASSERT_TRUE(WriteFile(Install(kGame), changed));
  Serve();
  std::string output;
  ASSERT_EQ(Run(&output), 0) << output;
  ExpectTheNewRelease();
  EXPECT_EQ(Logged(deltaUri).size(), 0u);
  EXPECT_EQ(BytesSent(kGameUri), static_cast<int64_t>(kGameSize));
}

// Whatever is wrong with a signed delta, the same run fetches the file whole
// and says why in the log.
TEST_F(DeltaEndToEnd, ABadDeltaGivesWayToTheWholeFile) {
  const struct {
    const char* what;
    std::function<void(DeltaEndToEnd&)> spoil;
    const char* logged;
  } cases[] = {
      {"missing", [](DeltaEndToEnd& t) { fs::remove(t.deltaPath); }, "404"},
      {"cut short",
       [](DeltaEndToEnd& t) { fs::resize_file(t.deltaPath, fs::file_size(t.deltaPath) / 2); },
       "bytes where the patch info lists"},
      {"damaged",
       [](DeltaEndToEnd& t) {
         std::string bytes = ReadFile(t.deltaPath);
         bytes[bytes.size() / 2] ^= 0x10;
         ASSERT_TRUE(WriteFile(t.deltaPath, bytes));
       },
       "does not match"},
      // Listed, signed, whole: but made from another base than it says.
      {"from another base",
       [](DeltaEndToEnd& t) {
         const std::string old = ReadFile(t.deltaPath);
         uint64_t size = 0;
         std::string error;
         // The first version with 100 bytes more at its end: the delta's
         // copies from its base land 100 bytes off in the real one.
         ASSERT_TRUE(MakeDelta(t.older + Noise(100, 3), t.newer, t.deltaPath, &size, &error)) << error;
         std::string oldSha, newSha;
         ASSERT_TRUE(FileSha256(t.deltaPath, &newSha));
         int32_t length = 0;
         const uint32_t adler = AdlerOfFile(t.deltaPath, &length);
         char checksum[16];
         std::snprintf(checksum, sizeof checksum, "%08x", adler);
         t.Resign([&](std::string document) {
           const size_t at = document.find("<Delta Name=");
           const size_t end = document.find("/>", at);
           std::string entry = document.substr(at, end - at);
           const auto attribute = [&](const std::string& name, const std::string& value) {
             const size_t from = entry.find(" " + name + "=\"") + name.size() + 3;
             entry.replace(from, entry.find('"', from) - from, value);
           };
           attribute("Size", std::to_string(size));
           attribute("Checksum", checksum);
           attribute("Sha256", HexText(newSha));
           return document.replace(at, end - at, entry);
         });
         ASSERT_TRUE(old != ReadFile(t.deltaPath));
       },
       "decoding the delta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.reset();
    fs::remove_all(root.Path());
    SetUp();
    c.spoil(*this);
    Serve();
    std::string output;
    ASSERT_EQ(Run(&output), 0) << output;
    ExpectTheNewRelease();
    EXPECT_EQ(BytesSent(kGameUri), static_cast<int64_t>(kGameSize));
    const std::string log = Log();
    EXPECT_TRUE(Contains(log, "patching: data\\game.bin: delta " + deltaName + ": ")) << log;
    EXPECT_TRUE(Contains(log, c.logged)) << log;
    EXPECT_TRUE(Contains(log, "; fetching the whole file")) << log;
  }
}

// A delta only ever comes from a manifest that verified: one added to the
// manifest without the key refuses the release, and without a manifest no
// delta is asked for.
TEST_F(DeltaEndToEnd, NoDeltaWithoutAVerifiedManifest) {
  Serve();
  const std::string signedDocument = ReadFile(Release() + "/manifest.xml");
  // The q5.exe entry gets the game's delta, unsigned.
  const size_t at = signedDocument.find("<Delta ");
  const std::string entry = signedDocument.substr(at, signedDocument.find("/>", at) + 2 - at);
  std::string forged = signedDocument;
  const size_t client = forged.find("Name=\"data\\q5.exe\"");
  const size_t close = forged.find("/>", client);
  forged.replace(close, 2, ">" + entry + "</File>");
  ASSERT_TRUE(WriteFile(Release() + "/manifest.xml", forged));
  std::string output;
  EXPECT_EQ(Run(&output), 1) << output;
  EXPECT_TRUE(ReadFile(Install(kGame)) == older);
  EXPECT_EQ(Logged(deltaUri).size(), 0u);
  EXPECT_TRUE(Contains(Log(), "the manifest's signature does not verify")) << Log();

  fs::remove(Release() + "/manifest.xml");
  fs::remove(Release() + "/manifest.xml.sig");
  ASSERT_EQ(Run(&output), 0) << output;
  ExpectTheNewRelease();
  EXPECT_EQ(Logged(deltaUri).size(), 0u);
  EXPECT_EQ(BytesSent(kGameUri), static_cast<int64_t>(kGameSize));
}

// Killed while the delta arrives: the next run fetches the rest of it.
TEST_F(DeltaEndToEnd, KilledWhileFetchingTheDeltaTheNextRunFetchesTheRest) {
  Serve("location /Ostrend/Patch/_deltas/ { limit_rate 128k; }");
  const std::string partial = Install(kGame + ".delta.part");
  {
    auto run = Start();
    bool some = false;
    for (int waited = 0; waited < kGiveUpMs && !some; waited += 10) {
      std::error_code error;
      some = fs::file_size(partial, error) > 0 && !error;
      if (!some) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(some) << run->Output();
    run->Kill();
  }
  EXPECT_TRUE(ReadFile(Install(kGame)) == older);
  const uint64_t kept = fs::file_size(partial);
  ASSERT_LT(kept, fs::file_size(deltaPath));

  std::string output;
  ASSERT_EQ(Run(&output), 0) << output;
  ExpectTheNewRelease();
  const auto requests = Logged(deltaUri);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(Logged(kGameUri).size(), 0u);
}

// Killed while the delta is applied (the result partly written beside the
// file): the file is still the old one, and the next run applies the delta it
// already holds.
TEST_F(DeltaEndToEnd, KilledWhileApplyingTheDeltaTheNextRunAppliesItAgain) {
  Serve();
  {
    auto run = Start("delta-decoding");
    ASSERT_NE(run->WaitForOutput("holding at delta-decoding"), std::string::npos) << run->Output();
    run->Kill();
  }
  EXPECT_TRUE(ReadFile(Install(kGame)) == older);
  EXPECT_TRUE(fs::exists(Install(kGame + ".part")));

  std::string output;
  ASSERT_EQ(Run(&output), 0) << output;
  ExpectTheNewRelease();
  EXPECT_EQ(Logged(deltaUri).size(), 1u);
  EXPECT_EQ(Logged(kGameUri).size(), 0u);
}

// A disk with room for the new file beside the old one but not for the delta
// too (what the check before patching asks for): the result the delta would
// make does not fit once the delta is there. The run is not killed writing it
// (SIGBUS at a page of the mapped partial the disk has no room for): the
// delta gives way, and the whole file, which fits, is fetched.
TEST_F(DeltaEndToEnd, ADiskWithoutRoomForTheDeltasResultGetsTheWholeFile) {
  const std::string loader = ReadFile(Install(kLoader));
  testsupport::CSmallDisk disk(Install(), "size=6300k");
  if (!disk.Mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (" << disk.Error() << "); the check needs one";
  fs::copy(root / "version1/data", Install("data"), fs::copy_options::recursive);
  ASSERT_TRUE(WriteFile(Install(kLoader), loader));
  ASSERT_EQ(chmod(Install(kLoader).c_str(), 0755), 0);
  Serve();
  std::string output;
  ASSERT_EQ(Run(&output), 0) << output;
  ExpectTheNewRelease();
  EXPECT_EQ(Logged(deltaUri).size(), 1u);
  EXPECT_EQ(BytesSent(kGameUri), static_cast<int64_t>(kGameSize));
  const std::string log = Log();
  EXPECT_TRUE(Contains(log, "patching: data\\game.bin: delta " + deltaName + ": ")) << log;
  EXPECT_TRUE(Contains(log, "; fetching the whole file")) << log;
}
