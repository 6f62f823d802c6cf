// A release made by ostrend-publish, served by nginx, found through its
// patch-path file and fetched and verified by the patcher; then checked by
// ostrend-publish verify before and after one byte of one file changes.
#include <gtest/gtest.h>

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
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPort.h"
#include "tests/support/TestSettings.h"
#include "tools/Publish.h"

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
      std::string("http://") + buildconfig::kDownloadHost + "/Ostrend/PatchPath/PatchPath_64.dat", 1));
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
