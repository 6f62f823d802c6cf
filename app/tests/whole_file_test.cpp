// Files downloaded whole: written beside the target, held to the signed size,
// continued after a cut with a range request, renamed over the target only when
// complete and checked. Against nginx, and the fault server for the replies
// nginx will not give.
#include <cstdint>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "app/Patcher.h"
#include "app/tests/PatchFixture.h"
#include "archive/ArchiveFormat.h"
#include "archive/Sha1.h"
#include "archive/StrongDigest.h"
#include "archive/TableCipher.h"
#include "net/HttpSession.h"
#include "platform/FileSystem.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/FaultServer.h"
#include "tests/support/FileReplies.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"
#include "workers/WholeFile.h"

namespace {

using patchtest::PatchFixture;
using testsupport::FaultReply;
using testsupport::FaultServer;
using testsupport::ReadFile;
using testsupport::WriteFile;

std::string Content(int seed, size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + seed * 7 + i / 509) & 0xFF);
  return data;
}

// The value of a request head's Range header ("" when it has none).
std::string RangeOf(const std::string& head) {
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const size_t at = lower.find("\nrange:");
  if (at == std::string::npos) return "";
  size_t from = at + 7;
  while (from < lower.size() && lower[from] == ' ') ++from;
  return lower.substr(from, lower.find_first_of("\r\n", from) - from);
}

size_t HeadLength(const std::string& reply) { return reply.find("\r\n\r\n") + 4; }

// Serves content as a static server would, but stops after bodyBytes of the
// body and closes the connection.
FaultReply CutReply(const std::string& head, const std::string& content, size_t bodyBytes) {
  FaultReply reply = patchtest::ServeFile(head, content);
  reply.sendLimit = HeadLength(reply.bytes) + bodyBytes;
  reply.end = FaultReply::End::Close;
  return reply;
}

constexpr char kName[] = "data\\movie.dat";
constexpr size_t kSize = 200000;
constexpr size_t kCut = kSize * 6 / 10;

class WholeFileTest : public PatchFixture {
 protected:
  void SetUp() override {
    PatchFixture::SetUp();
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();
    ASSERT_TRUE(platform::CreateFolders(Local("data")));
    ASSERT_TRUE(WriteFile(Local(kName), "the old version"));
  }
  // One attempt over a fresh session to port; *why gets why it failed.
  bool PatchFrom(uint16_t port, const std::string& name = kName, std::string* why = nullptr) {
    KHttpSession session;
    if (!session.Open("OSTREND_PATCHER") || !session.Connect("127.0.0.1", port)) return false;
    return patcher.PatchFile(name, session, nullptr, why);
  }
  // The first attempt, against a server that cuts the body after kCut bytes.
  void CutAttempt(const std::string& content) {
    FaultServer cut([&](const std::string& head) { return CutReply(head, content, kCut); });
    ASSERT_TRUE(cut.Ok());
    EXPECT_FALSE(PatchFrom(cut.Port()));
  }
  std::string Partial() const { return PartialPath(Local(kName)); }
  uint64_t PartialLength() const {
    platform::FileInfo info;
    return platform::Fs().Stat(Partial(), &info) ? info.length : 0;
  }
  bool NothingBeside() const {
    return !platform::FileExists(Partial()) && !platform::FileExists(PartialRecordPath(Partial()));
  }
  // nginx's log lines for the file.
  std::vector<testsupport::LoggedRequest> Logged(size_t atLeast) {
    std::vector<testsupport::LoggedRequest> found;
    for (const auto& request : nginx.Requests(atLeast)) {
      if (request.uri == "/patch/data/movie.dat") found.push_back(request);
    }
    return found;
  }

  testsupport::NginxServer nginx{dir / "www"};
};

TEST_F(WholeFileTest, ACutTransferIsContinuedAndFetchesOnlyTheRest) {
  const std::string content = Content(1, kSize);
  PublishFile(kName, content);
  CutAttempt(content);
  // The old file is untouched; what arrived is kept beside it.
  EXPECT_EQ(ReadFile(Local(kName)), "the old version");
  EXPECT_EQ(PartialLength(), kCut);

  ASSERT_TRUE(PatchFrom(nginx.Port()));
  EXPECT_TRUE(ReadFile(Local(kName)) == content);
  EXPECT_TRUE(NothingBeside());
  const auto logged = Logged(1);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].status, 206);
  EXPECT_EQ(logged[0].range, "bytes=" + std::to_string(kCut) + "-");
  EXPECT_EQ(logged[0].bytesSent, static_cast<int64_t>(kSize - kCut));
}

TEST_F(WholeFileTest, APartialThatIsNotForThisVersionIsStartedOver) {
  enum Spoil { NewerVersion, TooLong };
  const struct {
    const char* what;
    Spoil spoil;
  } cases[] = {{"an older version's partial", NewerVersion}, {"a partial longer than expected", TooLong}};
  size_t requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string old = Content(2, kSize);
    PublishFile(kName, old);
    CutAttempt(old);
    ASSERT_EQ(PartialLength(), kCut);
    if (c.spoil == NewerVersion) PublishFile(kName, Content(3, kSize + 10));
    if (c.spoil == TooLong) {
      ASSERT_TRUE(WriteFile(Partial(), Content(2, kSize + 1)));
    }
    const std::string wanted = ReadFile(Served(kName));
    ASSERT_TRUE(PatchFrom(nginx.Port()));
    EXPECT_TRUE(ReadFile(Local(kName)) == wanted);
    EXPECT_TRUE(NothingBeside());
    const auto logged = Logged(++requests);
    ASSERT_EQ(logged.size(), requests);
    EXPECT_EQ(logged.back().range, "-");
    EXPECT_EQ(logged.back().bytesSent, static_cast<int64_t>(wanted.size()));
    ASSERT_TRUE(WriteFile(Local(kName), "the old version"));
  }
}

// What lies at the partial's name is written only when the patcher wrote it: a
// file without the patcher's record stays as it is, and the attempt fails
// before any request; a link, or a file with other names too, is never written
// through, and where the patcher's record names it, it is removed and the
// download starts over in a file of its own. Nothing outside is touched.
TEST_F(WholeFileTest, WhatThePatcherDidNotWriteIsNeverWrittenThrough) {
  const std::string content = Content(4, kSize);
  PublishFile(kName, content);
  const std::string outside = dir / "outside.dat";
  const std::string outsideBytes = Content(9, kCut);
  // A partial of the patcher's, with its record beside it (as where the file
  // system keeps no notes), then its entry replaced.
  const auto ours = [&](const std::function<void()>& replace) {
    {
      testsupport::FaultFileSystem noNotes;
      noNotes.RefuseNotes(true);
      platform::ScopedFileSystem scoped(noNotes);
      CutAttempt(content);
    }
    ASSERT_TRUE(platform::FileExists(PartialRecordPath(Partial())));
    ASSERT_TRUE(platform::DeleteFileForced(Partial()));
    replace();
  };
  const struct Case {
    const char* what;
    std::function<void()> plant;
    bool patched;
  } cases[] = {
      {"a file without a record", [&] { ASSERT_TRUE(WriteFile(Partial(), "someone's")); }, false},
      {"a file with a record not the patcher's",
       [&] {
         ASSERT_TRUE(WriteFile(Partial(), "someone's"));
         ASSERT_TRUE(WriteFile(PartialRecordPath(Partial()), "my notes\n"));
       },
       false},
      {"a link without a record", [&] { ASSERT_EQ(::symlink(outside.c_str(), Partial().c_str()), 0); }, false},
      {"a link with the patcher's record",
       [&] { ours([&] { ASSERT_EQ(::symlink(outside.c_str(), Partial().c_str()), 0); }); }, true},
      {"a second name of another file, with the patcher's record",
       [&] { ours([&] { ASSERT_EQ(::link(outside.c_str(), Partial().c_str()), 0); }); }, true},
      {"a link as the record", [&] { ASSERT_EQ(::symlink(outside.c_str(), PartialRecordPath(Partial()).c_str()), 0); },
       true},
  };
  size_t requests = 0;  // served by nginx so far
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& path : {Partial(), PartialRecordPath(Partial())}) ::unlink(path.c_str());
    ASSERT_TRUE(WriteFile(Local(kName), "the old version"));
    ASSERT_TRUE(WriteFile(outside, outsideBytes));
    c.plant();
    if (HasFatalFailure()) return;
    EXPECT_EQ(PatchFrom(nginx.Port()), c.patched);
    if (c.patched) ++requests;
    EXPECT_TRUE(ReadFile(outside) == outsideBytes) << "written through";
    struct stat st;
    ASSERT_EQ(::lstat(Local(kName).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    if (c.patched) {
      EXPECT_TRUE(ReadFile(Local(kName)) == content);
      EXPECT_TRUE(NothingBeside());
    } else {
      EXPECT_EQ(ReadFile(Local(kName)), "the old version");
      EXPECT_EQ(::lstat(Partial().c_str(), &st), 0) << "removed";
      EXPECT_EQ(nginx.Requests(requests).size(), requests) << "asked the server";
    }
  }
}

// A link at the target's name (planted in the installation) is replaced by
// the new file; what it names, read-only, keeps its content and its attribute.
TEST_F(WholeFileTest, ALinkAtTheTargetIsReplacedAndWhatItNamesIsLeftAsItWas) {
  const std::string content = Content(6, kSize);
  PublishFile(kName, content);
  const std::string outside = dir / "outside.dat";
  ASSERT_TRUE(WriteFile(outside, "outside the installation"));
  ASSERT_EQ(::chmod(outside.c_str(), 0444), 0);
  ASSERT_EQ(::unlink(Local(kName).c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), Local(kName).c_str()), 0);
  ASSERT_TRUE(PatchFrom(nginx.Port()));
  EXPECT_TRUE(ReadFile(Local(kName)) == content);
  struct stat st;
  ASSERT_EQ(::lstat(Local(kName).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(outside), "outside the installation");
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u) << "made writable through the link";
}

TEST_F(WholeFileTest, ACompletePartialIsCheckedAndPutInPlaceWithoutARequest) {
  const std::string content = Content(4, kSize);
  PublishFile(kName, content);
  CutAttempt(content);
  // As a run killed between the last byte and the rename leaves it.
  ASSERT_TRUE(WriteFile(Partial(), content));
  FaultServer refusing([](const std::string&) { return FaultReply{FaultServer::Reply(500, "")}; });
  ASSERT_TRUE(refusing.Ok());
  ASSERT_TRUE(PatchFrom(refusing.Port()));
  EXPECT_TRUE(ReadFile(Local(kName)) == content);
  EXPECT_TRUE(NothingBeside());
  EXPECT_TRUE(refusing.Requests().empty());

  // The same, its last bytes written by a run killed before it flushed them
  // (a batch not yet put in place): flushed before the rename.
  {
    ASSERT_TRUE(WriteFile(Local(kName), "the old version"));
    CutAttempt(content);
    testsupport::FaultFileSystem disk;
    platform::ScopedFileSystem scoped(disk);
    std::unique_ptr<platform::File> rest = platform::Fs().Open(Partial(), platform::OpenMode::ReadWrite);
    ASSERT_TRUE(rest && rest->Seek(kCut) && rest->Write(content.data() + kCut, static_cast<uint32_t>(kSize - kCut)));
    rest.reset();
    ASSERT_TRUE(PatchFrom(refusing.Port()));
    EXPECT_TRUE(ReadFile(Local(kName)) == content);
    EXPECT_EQ(disk.MovedBeforeFlush(), std::vector<std::string>{});
  }
  EXPECT_TRUE(refusing.Requests().empty());

  // The same, damaged: thrown away, and the next attempt starts over.
  ASSERT_TRUE(WriteFile(Local(kName), "the old version"));
  CutAttempt(content);
  std::string damaged = content;
  damaged[kSize / 2] ^= 1;
  ASSERT_TRUE(WriteFile(Partial(), damaged));
  EXPECT_FALSE(PatchFrom(refusing.Port()));
  EXPECT_EQ(ReadFile(Local(kName)), "the old version");
  EXPECT_TRUE(NothingBeside());
}

TEST_F(WholeFileTest, ARangeReplyThatDoesNotContinueThePartialIsNotWritten) {
  const std::string content = Content(5, kSize);
  const std::string size = std::to_string(kSize);
  const std::string rest = content.substr(kCut);
  struct Case {
    const char* what;
    std::string reply;
    bool patched;  // by this reply; otherwise thrown away and started over
  } cases[] = {
      {"200 with the whole file: started over", FaultServer::Reply(200, content), true},
      {"206 from another offset",
       FaultServer::Reply(206, content.substr(kCut - 1), "Content-Range: bytes " + std::to_string(kCut - 1) + "-" +
                                                             std::to_string(kSize - 1) + "/" + size + "\r\n"),
       false},
      {"206 of another total",
       FaultServer::Reply(206, rest, "Content-Range: bytes " + std::to_string(kCut) + "-" + std::to_string(kSize - 1) +
                                         "/" + std::to_string(kSize + 1) + "\r\n"),
       false},
      {"206 without Content-Range", FaultServer::Reply(206, rest), false},
      {"206 shorter than its range",
       FaultServer::Reply(206, rest.substr(1), "Content-Range: bytes " + std::to_string(kCut) + "-" +
                                                   std::to_string(kSize - 1) + "/" + size + "\r\n"),
       false},
      {"416", FaultServer::Reply(416, "", "Content-Range: bytes */" + size + "\r\n"), false},
  };
  PublishFile(kName, content);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CutAttempt(content);
    ASSERT_EQ(PartialLength(), kCut);
    std::atomic<int> calls{0};
    FaultServer server([&](const std::string& head) {
      if (++calls == 1) return FaultReply{c.reply};
      return patchtest::ServeFile(head, content);
    });
    ASSERT_TRUE(server.Ok());
    EXPECT_EQ(PatchFrom(server.Port()), c.patched);
    if (!c.patched) {
      EXPECT_EQ(ReadFile(Local(kName)), "the old version");
      EXPECT_TRUE(NothingBeside());
      ASSERT_TRUE(PatchFrom(server.Port()));
      EXPECT_EQ(RangeOf(server.Requests().back()), "");  // started over
    }
    EXPECT_TRUE(ReadFile(Local(kName)) == content);
    EXPECT_TRUE(NothingBeside());
    EXPECT_EQ(RangeOf(server.Requests().front()), "bytes=" + std::to_string(kCut) + "-");
    ASSERT_TRUE(WriteFile(Local(kName), "the old version"));
  }
}

TEST_F(WholeFileTest, ALengthOtherThanTheSignedSizeIsRefusedBeforeAnythingIsWritten) {
  const std::string content = Content(6, kSize);
  PublishFile(kName, content);
  struct Case {
    const char* what;
    FaultReply reply;
    std::string why;  // what the attempt says after the request
  } cases[] = {
      {"one byte more", {FaultServer::Reply(200, content + "x")}, "200001 bytes where the patch info lists 200000"},
      {"one byte less", {FaultServer::Reply(200, content.substr(1))}, "199999 bytes where the patch info lists 200000"},
      {"2^31-1 announced",
       {"HTTP/1.1 200 OK\r\nContent-Length: 2147483647\r\n\r\n" + content, std::string::npos, FaultReply::End::Close},
       "2147483647 bytes where the patch info lists 200000"},
      {"206 for a request without a range",
       {FaultServer::Reply(206, content, "Content-Range: bytes 0-" + std::to_string(kSize - 1) + "/" +
                                             std::to_string(kSize) + "\r\n")},
       "a part where the whole file was asked for"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultServer server([&](const std::string&) { return c.reply; });
    ASSERT_TRUE(server.Ok());
    std::string why;
    EXPECT_FALSE(PatchFrom(server.Port(), kName, &why));
    EXPECT_EQ(why, "GET /patch/data/movie.dat: " + c.why);
    EXPECT_EQ(ReadFile(Local(kName)), "the old version");
    EXPECT_FALSE(platform::FileExists(Partial()));
  }
  // nginx serving another size than the one listed.
  ASSERT_TRUE(WriteFile(Served(kName), content + "more"));
  EXPECT_FALSE(PatchFrom(nginx.Port()));
  EXPECT_EQ(ReadFile(Local(kName)), "the old version");
  EXPECT_FALSE(platform::FileExists(Partial()));
}

TEST_F(WholeFileTest, AFullDiskLeavesTheOldFileAndTheNextAttemptContinues) {
  // Large enough for several blocks to reach the disk before it is full.
  const size_t size = 1000000;
  const std::string content = Content(7, size);
  PublishFile(kName, content);
  testsupport::FaultFileSystem faults;
  {
    platform::ScopedFileSystem scoped(faults);
    faults.SetFreeSpace(size * 6 / 10);
    std::string why;
    EXPECT_FALSE(PatchFrom(nginx.Port(), kName, &why));
    // The request, then the system's error.
    EXPECT_EQ(why.rfind("GET /patch/data/movie.dat: writing the file after ", 0), 0u) << why;
    EXPECT_TRUE(why.ends_with(": not enough space on the disk (error 112)")) << why;
  }
  EXPECT_EQ(ReadFile(Local(kName)), "the old version");
  const uint64_t kept = PartialLength();
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, size * 6 / 10);

  ASSERT_TRUE(PatchFrom(nginx.Port()));
  EXPECT_TRUE(ReadFile(Local(kName)) == content);
  EXPECT_TRUE(NothingBeside());
  const auto logged = Logged(2);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1].range, "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(logged[1].bytesSent, static_cast<int64_t>(size - kept));
}

// A downloaded file is judged by what was computed as its bytes arrived: its
// Adler-32 and the digest its release lists (the manifest's SHA-256, or the
// check list's SHA-1 without one). It is never read back for that; after a cut,
// the part kept on disk is read once. The checks stay as strict: a body or a
// digest other than the listed one is refused, fresh or continued.
TEST_F(WholeFileTest, ADownloadIsCheckedAsItArrivesAndNeverReadBack) {
  const std::string content = Content(8, kSize);
  std::string other = content;
  other[kSize - 10] ^= 1;  // past the cut: only the streamed bytes differ
  enum Digest { None, Manifest, CheckList };
  const struct Case {
    const char* what;
    Digest digest;
    bool rightDigest;
    bool rightBody;
  } cases[] = {
      {"no digest", None, true, true},
      {"the manifest's SHA-256", Manifest, true, true},
      {"another SHA-256 in the manifest", Manifest, false, true},
      {"the check list's SHA-1", CheckList, true, true},
      {"another SHA-1 in the check list", CheckList, false, true},
      {"a body of the listed length but other bytes", None, true, false},
  };
  for (const Case& c : cases) {
    for (const bool resumed : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (resumed ? ", continued" : ", fresh"));
      PublishFile(kName, content);
      patcher.manifest = {};
      patcher.patchInfo.digests.clear();
      if (c.digest == Manifest) {
        patcher.manifest.present = true;
        patcher.manifest.digests[kName] = std::string(32, c.rightDigest ? '\0' : '\1');
        if (c.rightDigest) {
          ASSERT_TRUE(FileSha256(Served(kName), &patcher.manifest.digests[kName]));
        }
      }
      if (c.digest == CheckList) {
        CSHA1 sha1;
        sha1.Update(content.data(), static_cast<uint32_t>(content.size()));
        sha1.Final();
        std::string report;
        sha1.Report(&report, CSHA1::ReportHex, true);
        patcher.patchInfo.digests["movie.dat"] =
            CQ5SimpleEncryption().Encode(c.rightDigest ? report : std::string(40, '0'));
      }
      if (resumed) CutAttempt(content);
      if (!c.rightBody) {
        ASSERT_TRUE(WriteFile(Served(kName), other));
      }
      testsupport::FaultFileSystem counting;
      counting.WatchReads(Partial());
      bool patched = false;
      {
        platform::ScopedFileSystem scoped(counting);
        patched = PatchFrom(nginx.Port());
      }
      const bool right = c.rightDigest && c.rightBody;
      EXPECT_EQ(patched, right);
      // Beyond the kept part, at most the few bytes that tell whether it is a program.
      const uint64_t kept = resumed ? kCut : 0u;
      EXPECT_GE(counting.WatchedBytesRead(), kept);
      EXPECT_LT(counting.WatchedBytesRead(), kept + 64) << "bytes of the partial read";
      EXPECT_TRUE(ReadFile(Local(kName)) == (right ? content : "the old version"));
      EXPECT_TRUE(NothingBeside());
      ASSERT_TRUE(WriteFile(Local(kName), "the old version"));
    }
  }
}

// A download makes one file, its partial, which carries its record as its
// note; only where the file system keeps no notes is the record a second file
// beside it. Either way a cut download is continued by the next attempt.
TEST_F(WholeFileTest, ADownloadMakesOneFileWhereNotesAreKept) {
  const std::string content = Content(10, kSize);
  PublishFile(kName, content);
  const struct Case {
    const char* what;
    bool notes;
    int files;  // made by one whole download
  } cases[] = {{"notes kept", true, 1}, {"no notes", false, 2}};
  size_t requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::FaultFileSystem counting;
    counting.RefuseNotes(!c.notes);
    platform::ScopedFileSystem scoped(counting);
    ASSERT_TRUE(PatchFrom(nginx.Port()));
    EXPECT_EQ(counting.CreatingOpens(), c.files);
    EXPECT_TRUE(ReadFile(Local(kName)) == content);
    EXPECT_TRUE(NothingBeside());
    requests += 1;

    ASSERT_TRUE(WriteFile(Local(kName), "the old version"));
    CutAttempt(content);
    EXPECT_EQ(OwnerOfPartial(Partial()), PartialOwner::Ours);
    EXPECT_EQ(platform::FileExists(PartialRecordPath(Partial())), !c.notes);
    ASSERT_TRUE(PatchFrom(nginx.Port()));
    EXPECT_TRUE(ReadFile(Local(kName)) == content);
    EXPECT_TRUE(NothingBeside());
    const auto logged = Logged(++requests);
    ASSERT_EQ(logged.size(), requests);
    EXPECT_EQ(logged.back().range, "bytes=" + std::to_string(kCut) + "-");
    ASSERT_TRUE(WriteFile(Local(kName), "the old version"));
  }
}

TEST_F(WholeFileTest, AnArchiveIsCheckedAsAnArchiveBeforeItReplacesTheDamagedOne) {
  const std::string bytes = PublishArchive("data\\a.vek", ArchiveVersion::V07,
                                           {{"x.lua", std::string(70000, 'x'), 0x5f000001, 70000, 0, "id-x"}});
  ASSERT_TRUE(WriteFile(Local("data\\a.vek"), "not an archive"));
  FaultServer cut([&](const std::string& head) { return CutReply(head, bytes, bytes.size() / 2); });
  ASSERT_TRUE(cut.Ok());
  EXPECT_FALSE(PatchFrom(cut.Port(), "data\\a.vek"));
  ASSERT_TRUE(PatchFrom(nginx.Port(), "data\\a.vek"));
  EXPECT_TRUE(ReadFile(Local("data\\a.vek")) == bytes);
  EXPECT_FALSE(platform::FileExists(PartialPath(Local("data\\a.vek"))));
}

}  // namespace
