// Comparison of the local installation with the patch info, and the work list.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/PatchOptions.h"
#include "app/Patcher.h"
#include "archive/ArchiveFormat.h"
#include "archive/FileFingerprint.h"
#include "archive/Fingerprint.h"
#include "meta/PatchInfo.h"
#include "meta/WorkList.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/RegistryKey.h"
#include "tests/support/GateFileSystem.h"
#include "tests/support/OptionStore.h"
#include "tests/support/TempDir.h"
#include "workers/CompareFiles.h"
#include "workers/WorkerRegistry.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// Sets only checksum and size; every other field keeps its default, which is how a computed
// fingerprint of a non-archive file compares equal (see the a.dat check below).
FileFingerprint Plain(uint32_t checksum, int32_t size) {
  FileFingerprint print;
  print.checksum = checksum;
  print.size = size;
  return print;
}

// Returns the keys in the map's iteration order, which the expected lists below follow.
std::vector<std::string> Keys(const FingerprintMap& map) {
  std::vector<std::string> keys;
  for (const auto& entry : map) keys.push_back(entry.first);
  return keys;
}

// An installation folder with the process-wide option keys open on a private store.
class ComparisonTest : public ::testing::Test {
 protected:
  // Each test gets a fresh option store inside its own temporary folder; the ASSERT stops the test
  // if the store did not open.
  void SetUp() override {
    options = std::make_unique<testsupport::CPrivateOptionStore>(dir / "store");
    ASSERT_TRUE(options->Opened());
    install = dir / "game";
  }
  // Closes the store before the dir member is destroyed, since TearDown runs ahead of member
  // destruction.
  void TearDown() override { options.reset(); }
  // Joins with '/'; listed names use '\\', and the first test shows comparison maps those onto
  // these paths.
  std::string At(const std::string& relative) const { return install + "/" + relative; }
  // A small well-formed archive at relative; returns its fingerprint.
  FileFingerprint WriteSmallArchive(const std::string& relative) {
    std::vector<ArchiveItem> items(2);
    items[0].name = "one.txt", items[0].data = "first entry", items[0].fileTime = 0x1000;
    items[1].name = "two.txt", items[1].data = "second entry", items[1].fileTime = 0x2000;
    EXPECT_TRUE(platform::CreateFolders(platform::FolderOf(At(relative))));
    EXPECT_TRUE(WriteArchive(At(relative), ArchiveVersion::V05, items));
    // Fingerprinted with empty stores, as the comparisons below compute it with empty stores or no
    // marks for these files.
    return ComputeFingerprint(At(relative), FingerprintStores{});
  }

  TempDir dir;
  std::unique_ptr<testsupport::CPrivateOptionStore> options;
  std::string install;
  // Only its workers registry, cancel flag and work-list fields are used; its folder is not.
  CPatcher patcher{"/nowhere", "ostrend-patcher"};
};

TEST_F(ComparisonTest, FingerprintsListedFilesOnlyWithProgressByExpectedSize) {
  ASSERT_TRUE(WriteFile(At("data/a.dat"), "abc"));
  ASSERT_TRUE(WriteFile(At("data/sub/b.dat"), std::string(5000, 'b')));
  ASSERT_TRUE(WriteFile(At("broken.vek"), "not an archive"));
  ASSERT_TRUE(WriteFile(At("unlisted.vek"), "not an archive either"));
  FingerprintMap files;
  files["broken.vek"] = Plain(7, 14);
  files["data\\a.dat"] = Plain(0x024d0127, 3);
  files["data\\sub\\b.dat"] = Plain(1, 5000);
  // gone.dat is never written, so it gets no local entry.
  files["gone.dat"] = Plain(1, 1000);
  FingerprintMap local;
  local["data\\sub\\b.dat"] = Plain(42, 42);  // an entry already there stays

  std::vector<float> reported;
  // Eight processors: four workers; the folder is given without a separator.
  EXPECT_TRUE(CompareLocalFiles(patcher.workers, patcher.cancelRequested, 8, local, files, install, FingerprintStores{},
                                [&](float done) { return reported.push_back(done), false; }));

  // Only listed files that exist get entries; gone.dat is missing and unlisted.vek was never
  // listed.
  EXPECT_EQ(Keys(local), (std::vector<std::string>{"broken.vek", "data\\a.dat", "data\\sub\\b.dat"}));
  EXPECT_EQ(local["data\\a.dat"], Plain(0x024d0127, 3));
  EXPECT_EQ(local["data\\sub\\b.dat"], Plain(42, 42));
  // A listed archive that cannot be read yields a fingerprint with only invalid set.
  FileFingerprint unusable;
  unusable.invalid = 1;
  EXPECT_EQ(local["broken.vek"], unusable);
  EXPECT_FALSE(platform::FileExists(At("broken.vek")));   // deleted as unusable
  EXPECT_TRUE(platform::FileExists(At("unlisted.vek")));  // never looked at
  // Comparison leaves no workers registered when it returns.
  EXPECT_TRUE(patcher.workers.Empty());

  // Progress never goes backward and ends at exactly 1.0.
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), 1.0f);
  for (size_t i = 1; i < reported.size(); ++i) EXPECT_LE(reported[i - 1], reported[i]);
}

// With nothing listed, the expected total is zero bytes, yet the progress reported must still end
// at 1.0 and never be NaN.
TEST_F(ComparisonTest, NothingListedReportsDoneAndNeverNaN) {
  FingerprintMap local;
  std::vector<float> reported;
  EXPECT_TRUE(CompareLocalFiles(patcher.workers, patcher.cancelRequested, 2, local, {}, install, FingerprintStores{},
                                [&](float done) {
                                  reported.push_back(done);
                                  return true;
                                }));
  EXPECT_TRUE(local.empty());
  ASSERT_FALSE(reported.empty());
  for (float done : reported) EXPECT_FALSE(std::isnan(done));
  EXPECT_EQ(reported.back(), 1.0f);
}

TEST_F(ComparisonTest, CancelStopsTheWorkersAndMergesWhatTheyFinished) {
  for (const char* name : {"a.dat", "b.dat", "c.dat"}) ASSERT_TRUE(WriteFile(At(name), name));
  FingerprintMap files;
  for (const char* name : {"a.dat", "b.dat", "c.dat"}) files[name] = Plain(1, 5);
  // The gate holds the worker inside its access to b.dat until released; the scoped object
  // installs it for this test only.
  CGateFileSystem gate("b.dat");
  platform::ScopedFileSystem scoped(gate);

  // What the window does on a confirmed cancel, while the worker is inside b.dat.
  bool cancelled = false;
  // On the first report it waits until the worker is held in b.dat, then sets the flag and stops
  // the workers, and only then releases the gate, so the stop lands while a file is in progress.
  auto cancelOnce = [&](float) {
    if (!cancelled) {
      cancelled = true;
      EXPECT_TRUE(gate.WaitUntilHeld());
      patcher.cancelRequested = true;
      patcher.StopAllWorkers();
      gate.Release();
    }
    return true;
  };
  FingerprintMap local;
  // One worker takes the files in order; a cancelled comparison returns false. The folder here
  // ends with a separator.
  EXPECT_FALSE(CompareLocalFiles(patcher.workers, patcher.cancelRequested, 1, local, files, install + "/",
                                 FingerprintStores{}, cancelOnce));
  // a.dat finished and b.dat, in progress when cancel came, is still merged; c.dat never started.
  EXPECT_EQ(Keys(local), (std::vector<std::string>{"a.dat", "b.dat"}));
  EXPECT_TRUE(patcher.workers.Empty());
}

TEST_F(ComparisonTest, WorkListHoldsEveryDifferingListedFileButThePatcher) {
  const FileFingerprint timeArchive = WriteSmallArchive("data/time.vek");
  const FileFingerprint markedArchive = WriteSmallArchive("data/marked.vek");
  const FileFingerprint sameArchive = WriteSmallArchive("data/same.vek");
  // Marks marked.vek invalid by its bare file name in the option store, so it is worked on
  // although its fingerprint matches.
  ASSERT_TRUE(invalidMarksKey.WriteDword("marked.vek", 1, true));
  ASSERT_TRUE(WriteFile(At("same.dat"), "abc"));
  // The patcher's own file differs from its listed entry but is left out of the work list.
  ASSERT_TRUE(WriteFile(At("ostrend-patcher"), "old patcher"));

  // Differs from the local archive only in file time.
  FileFingerprint otherTime = timeArchive;
  otherTime.fileTime += 1;
  auto& files = patcher.patchInfo.files;
  files["data\\time.vek"] = otherTime;
  files["data\\marked.vek"] = markedArchive;
  files["data\\same.vek"] = sameArchive;
  files["same.dat"] = Plain(0x024d0127, 3);
  files["gone.dat"] = Plain(1, 1000);
  files["ostrend-patcher"] = Plain(5, 9);
  files["ostrend.exe"] = Plain(6, 10);

  // PatchFingerprintStores lets the invalid mark count; a null progress callback is accepted.
  ASSERT_TRUE(CompareLocalFiles(patcher.workers, patcher.cancelRequested, 4, patcher.localFiles, files, install,
                                PatchFingerprintStores(), nullptr));
  patcher.BuildWorkList();

  // same.vek and same.dat match, so they are left out.
  EXPECT_EQ(Keys(patcher.workList), (std::vector<std::string>{"data\\marked.vek", "data\\time.vek", "gone.dat"}));
  EXPECT_EQ(patcher.workList["data\\time.vek"], otherTime);  // the expected fingerprint, not the local one
  EXPECT_EQ(patcher.workCount, 3);
  // workBytes sums expected sizes: 1000 for gone.dat plus the two archives' listed sizes.
  EXPECT_EQ(patcher.workBytes, 1000u + static_cast<uint64_t>(otherTime.size) + markedArchive.size);
}

TEST_F(ComparisonTest, SelfUpdateOnlyForAListedPatcherThatDiffers) {
  ASSERT_TRUE(WriteFile(At("ostrend-patcher"), "abc"));
  // The program name differs in case from the file on disk and the listed key, yet the equal case
  // needs no update, so the name comparison ignores case.
  CPatcher self(install, "Ostrend-Patcher");
  struct Case {
    const char* what;
    bool listed;
    bool present;
    FileFingerprint expected;
    bool needed;
  };
  for (const Case& c : {Case{"not listed", false, true, {}, false},
                        Case{"not listed, missing", false, false, {}, false},
                        Case{"listed, equal", true, true, Plain(0x024d0127, 3), false},
                        Case{"listed, differs", true, true, Plain(0x024d0127, 4), true},
                        Case{"listed, missing", true, false, Plain(0x024d0127, 3), true}}) {
    // Missing cases delete the file and write it back afterwards, so every case starts from the
    // same folder.
    if (!c.present) {
      ASSERT_TRUE(platform::DeleteFileForced(At("ostrend-patcher")));
    }
    self.patchInfo.files.clear();
    // Another file is always listed, so only the patcher's own entry changes between cases.
    self.patchInfo.files["other.dat"] = Plain(1, 1);
    if (c.listed) self.patchInfo.files["ostrend-patcher"] = c.expected;
    EXPECT_EQ(self.IsSelfUpdateNeeded(), c.needed) << c.what;
    if (!c.present) {
      ASSERT_TRUE(WriteFile(At("ostrend-patcher"), "abc"));
    }
  }
}

}  // namespace
