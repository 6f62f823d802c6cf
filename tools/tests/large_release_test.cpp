// A release whose documents run past 10,000,000 bytes, made by the publisher
// and read back the way the patcher reads it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "archive/FileFingerprint.h"
#include "meta/Manifest.h"
#include "meta/PatchInfo.h"
#include "meta/PatchInfoDoc.h"
#include "tests/support/TempDir.h"
#include "tools/Command.h"
#include "tools/tests/PublishRun.h"

namespace {

using publishtest::Outcome;
using publishtest::Publish;
using testsupport::ReadFile;
using testsupport::TempDir;

const std::string kPrivateKey = OSTREND_SOURCE_DIR "/tests/keys/TEST-ONLY-private.pk8.der";
const std::string kPublicKey = OSTREND_SOURCE_DIR "/tests/keys/TEST-ONLY-public.der";

// Long names make the documents large with few files, so the release is quick
// to build: each entry carries a name of about 1,700 bytes.
constexpr int kFiles = 6000;

std::string DeepFolder() {
  std::string folder;
  for (int depth = 0; depth < 7; ++depth) {
    folder += (folder.empty() ? "" : "/") + std::string(240, static_cast<char>('a' + depth));
  }
  return folder;
}

}  // namespace

TEST(PublishRelease, DocumentsOfMoreThanTenMillionBytesReadBack) {
  TempDir dir;
  const std::filesystem::path folder = dir / ("src/" + DeepFolder());
  ASSERT_TRUE(std::filesystem::create_directories(folder));
  for (int file = 0; file < kFiles; ++file) {
    char name[32];
    std::snprintf(name, sizeof name, "f%05d.bin", file);
    std::ofstream(folder / name, std::ios::binary) << static_cast<char>('0' + file % 10);
  }

  const Outcome release = Publish({"release", "--key", kPrivateKey, "--packing", "1", "--client",
                                   "1", "--serial", "5", dir / "src", dir / "out"});
  ASSERT_EQ(release.status, kExitOk) << release.err;

  const std::string patchInfo = ReadFile(dir / "out/patchinfo.xml");
  const std::string manifestText = ReadFile(dir / "out/manifest.xml");
  ASSERT_GT(patchInfo.size(), 10'000'000u);
  ASSERT_GT(manifestText.size(), 10'000'000u);

  PatchInfo info;
  PatchRevisions revisions;
  std::string why;
  ASSERT_TRUE(ParsePatchInfo(patchInfo, ReadFile(kPublicKey), info, &revisions, &why)) << why;
  EXPECT_EQ(info.files.size(), static_cast<size_t>(kFiles));
  ReleaseManifest manifest;
  ASSERT_TRUE(ReadManifest(manifestText, ReadFile(dir / "out/manifest.xml.sig"),
                           ReadFile(kPublicKey), &manifest, &why))
      << why;
  EXPECT_TRUE(ManifestAgrees(manifest, info.files, revisions, &why)) << why;
}
