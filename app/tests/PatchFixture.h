// An installation folder, a release folder under "www/patch/" and the option
// keys open on a private store, with a CPatcher whose work list the tests fill.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/PatchOptions.h"
#include "app/Patcher.h"
#include "archive/ArchiveFormat.h"
#include "archive/Fingerprint.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "tests/support/OptionStore.h"
#include "tests/support/TempDir.h"

namespace patchtest {

// "data\a.dat" -> "data/a.dat"
inline std::string Slashed(std::string name) {
  for (char& c : name) c = c == '\\' ? '/' : c;
  return name;
}

class PatchFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The patch object logs every failed attempt: to a folder of the tests'
    // own, never to the user's log.
    static testsupport::TempDir state;
    setenv("XDG_STATE_HOME", state.Path().c_str(), 1);
    options = std::make_unique<testsupport::CPrivateOptionStore>(dir / "store");
    ASSERT_TRUE(options->Opened());
    ASSERT_TRUE(platform::CreateFolders(dir / "game"));
    ASSERT_TRUE(platform::CreateFolders(dir / "www/patch"));
    patcher.patchPath = "/patch/";
  }
  void TearDown() override { options.reset(); }

  std::string Local(const std::string& name) const { return dir / ("game/" + Slashed(name)); }
  std::string Served(const std::string& name) const { return dir / ("www/patch/" + Slashed(name)); }

  // Puts content on the server as name and lists it in the work list with its
  // fingerprint as a plain file.
  void PublishFile(const std::string& name, const std::string& content) {
    ASSERT_TRUE(testsupport::WriteFile(Served(name), content));
    FileFingerprint print;
    print.checksum = AdlerOfFile(Served(name), &print.size);
    patcher.workList[name] = print;
  }
  // The same for an archive, also listed in the patch info; returns its bytes.
  std::string PublishArchive(const std::string& name, ArchiveVersion version,
                             const std::vector<ArchiveItem>& items) {
    const std::string bytes = ComposeArchive(version, items);
    EXPECT_TRUE(testsupport::WriteFile(Served(name), bytes));
    const ArchiveHeader header = DecodeHeader(reinterpret_cast<const uint8_t*>(bytes.data()));
    FileFingerprint print;
    print.checksum = header.tableChecksum;
    print.size = static_cast<int32_t>(bytes.size());
    print.fileTime = header.fileTimeSum;
    print.checksumSize = static_cast<int32_t>(header.tableSize);
    print.checksumCount = static_cast<int32_t>(header.entryCount);
    patcher.workList[name] = print;
    patcher.patchInfo.files[name] = print;
    return bytes;
  }

  testsupport::TempDir dir;
  std::unique_ptr<testsupport::CPrivateOptionStore> options;
  CPatcher patcher{dir / "game", "ostrend-patcher"};
};

}  // namespace patchtest
