// What a killed or cancelled run left beside the installation's files: removed
// when nothing will continue it, kept when it will, and nothing else touched;
// alike where a partial's record is its note and where it is a file beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <initializer_list>
#include <map>

#include "archive/FileFingerprint.h"
#include "archive/Fingerprint.h"
#include "archive/Merge.h"
#include "net/HttpSession.h"
#include "platform/FileSystem.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/FaultServer.h"
#include "tests/support/TempDir.h"
#include "workers/WholeFile.h"

namespace {

using testsupport::FaultReply;
using testsupport::FaultServer;
using testsupport::TempDir;
using testsupport::WriteFile;

// Where the file system keeps a partial's record.
enum class Records { Notes, Files };

class StalePartialsTest : public ::testing::TestWithParam<Records> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Ok());
    ASSERT_TRUE(session.Open("OSTREND_PATCHER"));
    ASSERT_TRUE(session.Connect("127.0.0.1", server.Port()));
    files.RefuseNotes(GetParam() == Records::Files);
  }
  // What an interrupted download of target leaves: its partial and record.
  void Interrupted(const std::string& target) {
    FileFingerprint expected;
    expected.size = 1000;
    expected.checksum = 1;
    EXPECT_FALSE(FetchToPartial(session, "/file", PartialPath(target), target, expected, FingerprintStores{}, nullptr));
    ASSERT_TRUE(platform::FileExists(PartialPath(target))) << target;
    ASSERT_EQ(OwnerOfPartial(PartialPath(target)), PartialOwner::Ours) << target;
    ASSERT_EQ(platform::FileExists(PartialRecordPath(PartialPath(target))), GetParam() == Records::Files) << target;
  }
  // Makes partial a file of the same content without its record.
  void LoseRecord(const std::string& partial) {
    const std::string content = testsupport::ReadFile(partial);
    ASSERT_TRUE(platform::DeleteFileForced(PartialRecordPath(partial)));
    ASSERT_TRUE(platform::DeleteFileForced(partial));
    ASSERT_TRUE(WriteFile(partial, content));
    ASSERT_EQ(OwnerOfPartial(partial), PartialOwner::Foreign);
  }

  // Announces 1000 bytes, sends 10 and closes.
  FaultServer server{[](const std::string&) {
    return FaultReply{FaultServer::Reply(200, std::string(1000, 'x')), 200, FaultReply::End::Close};
  }};
  KHttpSession session;
  TempDir root;
  testsupport::FaultFileSystem files;
  platform::ScopedFileSystem scoped{files};
};

TEST_P(StalePartialsTest, OnlyWhatThePatcherLeftAndWillNotContinueIsRemoved) {
  const std::string game = root / "Game/";
  const std::string data = game + "Data/";
  Interrupted(data + "done.dat");             // patched by now: removed
  Interrupted(data + "lost.dat");             // its record lost: no longer the patcher's, kept
  Interrupted(data + "todo.dat");             // still to patch: kept
  Interrupted(data + "Mixed.DAT");            // its letter case differs from the listed name
  Interrupted(data + "gone.dat");             // no longer listed: removed by its record
  Interrupted(game + "top.dat");              // in the installation folder itself
  // Names too long for ".part.info" behind them: their partials are named
  // otherwise, and still found.
  const std::string longKept = std::string(248, 'k') + ".dat", longDone = std::string(248, 'd') + ".dat";
  Interrupted(data + longKept);
  Interrupted(data + longDone);
  Interrupted(game + "saves/slot.dat");       // in a folder of no listed file: not looked at
  Interrupted(root / "elsewhere/other.dat");  // outside the installation
  LoseRecord(PartialPath(data + "lost.dat"));
  // A record alone (where records are files).
  ASSERT_TRUE(platform::DeleteFileForced(PartialPath(data + "gone.dat")));
  ASSERT_TRUE(WriteFile(data + "named.dat.part", "named like a partial of a listed file, but without a record"));
  ASSERT_TRUE(WriteFile(data + "foreign.part", "someone else's"));
  ASSERT_TRUE(WriteFile(data + "foreign.part.info", "someone else's too"));
  ASSERT_TRUE(WriteFile(data + "release.part", "a file of the release"));
  // What killed merges left: the archives' temporary files.
  const std::string longArchive = std::string(250, 'v') + ".vek";
  for (const std::string& left : {data + "Old.VEK.tmp", data + "busy.vek.tmp", data + "rel.vek.tmp",
                                  data + "unlisted.vek.tmp", game + "top.vek.tmp", data + "plain.dat.tmp",
                                  MergeTemporaryPath(data + longArchive)}) {
    ASSERT_TRUE(WriteFile(left, "half an archive")) << left;
  }
  ASSERT_TRUE(WriteFile(root / "elsewhere/linked.bin", "named by a link"));
  ASSERT_EQ(::symlink((root / "elsewhere/linked.bin").c_str(), (data + "linked.vek.tmp").c_str()), 0);
  ASSERT_TRUE(platform::CreateFolders(data + "folder.vek.tmp"));

  FingerprintMap listed, keep;
  for (const char* name : {"data\\done.dat", "data\\lost.dat", "data\\todo.dat", "data\\mixed.dat", "data\\named.dat",
                           "data\\release.part", "top.dat", "data\\old.vek", "data\\busy.vek", "data\\rel.vek",
                           "data\\rel.vek.tmp", "top.vek", "data\\plain.dat", "data\\linked.vek", "data\\folder.vek"}) {
    listed[name] = FileFingerprint{};
  }
  keep["data\\todo.dat"] = FileFingerprint{};
  keep["data\\" + longKept] = FileFingerprint{};
  keep["data\\busy.vek"] = FileFingerprint{};
  listed["data\\" + longKept] = listed["data\\" + longDone] = listed["data\\" + longArchive] = FileFingerprint{};
  RemoveStalePartials(game, listed, keep);
  RemoveStaleMergeTemporaries(game, listed, keep);

  struct Case {
    std::string path;
    bool kept;
  } cases[] = {
      {data + "done.dat.part", false},
      {PartialPath(data + longKept), true},
      {PartialPath(data + longDone), false},
      {PartialRecordPath(PartialPath(data + longDone)), false},
      {data + "done.dat.part.info", false},
      {data + "lost.dat.part", true},
      {data + "todo.dat.part", true},
      {data + "todo.dat.part.info", GetParam() == Records::Files},
      {data + "Mixed.DAT.part", false},
      {data + "Mixed.DAT.part.info", false},
      {data + "gone.dat.part.info", false},
      {game + "top.dat.part", false},
      {game + "top.dat.part.info", false},
      {data + "named.dat.part", true},
      {game + "saves/slot.dat.part", true},
      {root / "elsewhere/other.dat.part", true},
      {data + "foreign.part", true},
      {data + "foreign.part.info", true},
      {data + "release.part", true},
      // An archive's temporary file is removed unless its merge is still to
      // come, or the release lists a file of that name.
      {data + "Old.VEK.tmp", false},
      {MergeTemporaryPath(data + longArchive), false},
      {game + "top.vek.tmp", false},
      {data + "busy.vek.tmp", true},
      {data + "rel.vek.tmp", true},
      {data + "unlisted.vek.tmp", true},
      {data + "plain.dat.tmp", true},
      {data + "folder.vek.tmp", true},
      // A link goes itself; what it names stays.
      {data + "linked.vek.tmp", false},
      {root / "elsewhere/linked.bin", true},
  };
  // Whatever has the name, a link or a folder included.
  const auto present = [](const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  };
  for (const Case& c : cases) EXPECT_EQ(present(c.path), c.kept) << c.path;
}

INSTANTIATE_TEST_SUITE_P(RecordsKept, StalePartialsTest, ::testing::Values(Records::Notes, Records::Files),
                         [](const auto& info) { return info.param == Records::Notes ? "AsNotes" : "InFiles"; });

}  // namespace
