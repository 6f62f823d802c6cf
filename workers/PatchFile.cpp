#include "workers/PatchFile.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/FileDelta.h"
#include "archive/FileDigests.h"
#include "archive/Fingerprint.h"
#include "archive/MassFile.h"
#include "archive/Merge.h"
#include "archive/Sha1.h"
#include "archive/TableCipher.h"
#include "net/Download.h"
#include "platform/Errors.h"
#include "platform/Executable.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "workers/CommitBatch.h"
#include "workers/DeltaFile.h"
#include "workers/WholeFile.h"

namespace {

// The check list's digest of the named file, scrambled as listed; null for a
// name without a folder and for a missing or empty digest (such files pass).
const std::string* ListedDigest(const std::map<std::string, std::string>& digests, const std::string& name) {
  const size_t slash = name.rfind('\\');
  if (slash == std::string::npos) return nullptr;
  const auto found = digests.find(name.substr(slash + 1));
  return found == digests.end() || found->second.empty() ? nullptr : &found->second;
}

// The listed digest, if any, must equal report (the SHA-1 as CSHA1 reports it).
bool DigestHolds(const std::map<std::string, std::string>& digests, const std::string& name,
                 const std::string& report) {
  const std::string* listed = ListedDigest(digests, name);
  return !listed || CQ5SimpleEncryption().Decode(*listed) == report;
}

// The check list's digest of the named file, if it has one, must equal that of
// the file at path (the file itself or its copy about to replace it). A file
// that cannot be opened passes.
bool VerifyDigest(const std::map<std::string, std::string>& digests, const std::string& path,
                  const std::string& name) {
  if (!ListedDigest(digests, name)) return true;
  CSHA1 hasher;
  hasher.Reset();
  if (!hasher.HashFile(path)) return true;
  hasher.Final();
  std::string report;
  hasher.Report(&report, CSHA1::ReportHex, true);
  return DigestHolds(digests, name, report);
}

// The names the patcher puts beside local while patching it (its partial, the
// partial's record, a rebuilt archive) are no file of the release: the
// patcher never takes a file the release lists for one of its own.
bool OwnNamesAreFree(const PatchFileSource& source, const std::string& local) {
  const std::string partial = PartialPath(local);
  const std::string delta = DeltaPartialPath(local);
  for (const std::string& own :
       {partial, PartialRecordPath(partial), delta, PartialRecordPath(delta), MergeTemporaryPath(local)}) {
    if (own.compare(0, source.installDir.size(), source.installDir) == 0 &&
        source.listed.count(own.substr(source.installDir.size()))) {
      return false;
    }
  }
  return true;
}

// The delta that makes name from the local file at local, when the release
// vouches for both (a verified manifest) and the local content read for its
// fingerprint is the delta's base; null otherwise.
const FileDelta* UsableDelta(const PatchFileSource& source, const std::string& name, const std::string& local,
                             const FileFingerprint& expected) {
  if (!source.deltas || !source.localSha256 || !source.strongDigests || expected.size <= 0 ||
      CMassFile::IsArchivePath(local)) {
    return nullptr;
  }
  const auto hashed = source.localSha256->find(name);
  platform::FileInfo info;
  if (hashed == source.localSha256->end() || !platform::Fs().Stat(local, &info) || info.isFolder) return nullptr;
  return FindDelta(*source.deltas, name, hashed->second, static_cast<int64_t>(info.length));
}

// Makes the partial of local from delta: the delta fetched into its own
// partial (kept there, as a download's, when the transfer breaks off), then
// applied. The result is checked as a download's would be, by its size,
// Adler-32 and SHA-256. False with *why; the file's partial is then gone.
bool MakeFromDelta(const PatchFileSource& source, const FileDelta& delta, const std::string& name,
                   const std::string& local, const FileFingerprint& expected, KHttpSession& session,
                   const ProgressCallback& progress, std::string* why) {
  const std::string deltaPartial = DeltaPartialPath(local);
  FileFingerprint deltaPrint;
  deltaPrint.size = delta.size;
  deltaPrint.checksum = delta.checksum;
  FileDigests fetched;
  if (!FetchToPartial(session, RemotePath(source.patchPath, delta.name), deltaPartial, deltaPartial, deltaPrint,
                      FingerprintStores{}, progress, OtherFile::LeaveAlone, why, DigestKinds{true, false},
                      &fetched)) {
    return false;
  }
  if (fetched.sha256 != delta.sha256) {
    DiscardPartial(deltaPartial);
    *why = "the delta does not match the manifest's SHA-256";
    return false;
  }
  PassMergePoint("delta");
  FileDigests made;
  if (!ApplyDelta(local, deltaPartial, PartialPath(local), expected, progress, DigestKinds{true, false}, &made, why)) {
    DiscardPartial(deltaPartial);
    return false;
  }
  if (!StrongDigestHolds(source.strongDigests, name, made.sha256)) {
    DiscardPartial(PartialPath(local));
    DiscardPartial(deltaPartial);
    *why = "the delta's result does not match the manifest's SHA-256";
    return false;
  }
  return true;
}

}  // namespace

bool PatchFile(const PatchFileSource& source, const std::string& name, KHttpSession& fileSession,
               const ProgressCallback& progress, std::string* why, PatchedHow* how, std::string* deltaFailure,
               CCommitBatch* batch, const std::function<void(PatchedHow)>& placed) {
  const auto fail = [why](std::string reason) {
    if (why) *why = std::move(reason);
    return false;
  };
  const auto listed = source.workList.find(name);
  if (listed == source.workList.end()) return fail("not a file of the work list");
  const FileFingerprint expected = listed->second;
  const std::string remote = RemotePath(source.patchPath, name);
  const std::string local = source.installDir + name;
  if (!OwnNamesAreFree(source, local)) return fail("a name the patcher puts beside it is a file of the release");

  if (CMassFile::IsArchivePath(local)) {
    CMassFile localArchive;
    bool downloadBesideLocal = false;
    if (localArchive.OpenLocal(local)) {
      CServerArchive serverArchive;
      PassMergePoint("table");
      if (!serverArchive.OpenRemote(&fileSession, remote)) return fail(serverArchive.failure);
      auto closeBoth = [&] {
        serverArchive.Close();
        localArchive.Close();
      };
      // The server's table must describe the archive the signed patch info
      // does before anything is written: a table that lists more would have
      // the merge write up to 2 GiB only to throw it away.
      if (serverArchive.length != static_cast<uint32_t>(expected.size) ||
          serverArchive.entries.size() != static_cast<size_t>(expected.checksumCount)) {
        closeBoth();
        return fail("the server's archive table does not match the patch info's length and entry count");
      }
      // A table the merge cannot rebuild byte for byte (another packer's text
      // of the same entries) would fail the checksum after every merge: the
      // archive is then downloaded whole, beside the local one, which stays
      // until the download replaces it.
      // So is an archive on a server that ignores ranges: each range of a merge
      // would bring the whole file again, and one whole download costs less.
      ArchiveHeader rebuilt;
      ComposeArchiveHead(VersionOfMagic(serverArchive.magic.data()), serverArchive.entries, &rebuilt);
      if (!serverArchive.rangesIgnored && rebuilt.tableChecksum == expected.checksum) {
        // Everything that judges the rebuilt archive is known before its first
        // byte is written and is checked before the rename: the table's
        // checksum against the patch info's here, the strong digest (the
        // manifest's SHA-256, or the check list's SHA-1 without a manifest) on
        // the verified file. A merge that fails (cancel, server, disk, a bad
        // reply) has left the local archive as it was: the next attempt merges
        // again and fetches only what differs, instead of the whole archive.
        const auto info = source.listed.find(name);
        if (info != source.listed.end() && info->second.checksum != rebuilt.tableChecksum) {
          closeBoth();
          return fail("the rebuilt archive's table would not match the patch info's checksum");
        }
        // The merge failed because its result was refused, not by itself.
        bool refused = false;
        const auto acceptRebuilt = [&](const std::string& path, const FileDigests* digests) {
          if (source.strongDigests) {
            refused = !(digests ? StrongDigestHolds(source.strongDigests, name, digests->sha256)
                                : MatchesStrongDigest(source.strongDigests, path, name));
          } else {
            refused = !(digests ? DigestHolds(source.digests, name, digests->sha1Report)
                                : VerifyDigest(source.digests, path, name));
          }
          return !refused;
        };
        // The manifest's SHA-256 judges the result where there is one, the
        // check list's SHA-1 only where there is none (the unsigned list
        // cannot veto what the signed manifest vouches for).
        DigestKinds wanted;
        wanted.sha256 = source.strongDigests != nullptr;
        wanted.sha1 = source.strongDigests == nullptr;
        if (serverArchive.Merge(local, localArchive, progress, acceptRebuilt, wanted)) {
          serverArchive.Close();
          localArchive.Close();
          ClearInvalidMark(source.stores.invalidMarks, local);
          if (how) *how = PatchedHow::Rebuilt;
          if (placed) placed(PatchedHow::Rebuilt);
          return true;
        }
        // A rebuilt archive whose digest fails (copied entries that match their
        // checksums and still differ) is not used: the archive is downloaded
        // whole, beside the local one, which stays until the download replaces it.
        if (!refused) {
          closeBoth();
          return fail(serverArchive.failure);
        }
      }
      closeBoth();
      downloadBesideLocal = true;
    }
    if (!downloadBesideLocal) {
      ClearInvalidMark(source.stores.invalidMarks, local);
      platform::DeleteFileForced(local);
      localArchive.Close();
    }
  }

  // Downloaded beside the file, which stays as it is until the new one is
  // complete and checked.
  // Judged by the digests computed as the bytes arrived: the manifest's SHA-256
  // where there is one, the check list's SHA-1 only where there is none.
  const std::string partial = PartialPath(local);
  PatchedHow done = PatchedHow::Downloaded;
  const FileDelta* delta = UsableDelta(source, name, local, expected);
  if (delta) {
    std::string failure;
    if (MakeFromDelta(source, *delta, name, local, expected, fileSession, progress, &failure)) {
      done = PatchedHow::Delta;
    } else if (deltaFailure) {
      *deltaFailure = delta->name + ": " + failure;
    }
  }
  // Only a file downloaded where nothing was waits in the batch.
  platform::FileInfo old;
  if (done != PatchedHow::Downloaded || delta || platform::Fs().Stat(local, &old)) batch = nullptr;
  if (done == PatchedHow::Downloaded) {
    DigestKinds wanted;
    wanted.sha256 = source.strongDigests != nullptr;
    wanted.sha1 = source.strongDigests == nullptr && ListedDigest(source.digests, name) != nullptr;
    FileDigests fetched;
    std::string fetchFailure;
    if (!FetchToPartial(fileSession, remote, partial, local, expected, source.stores, progress, OtherFile::LeaveAlone,
                        &fetchFailure, wanted, &fetched, batch ? PartialFlush::Started : PartialFlush::Now)) {
      return fail(fetchFailure);
    }
    if (wanted.sha1 && !DigestHolds(source.digests, name, fetched.sha1Report)) {
      DiscardPartial(partial);
      return fail("the downloaded file does not match the check list's SHA-1");
    }
    if (!StrongDigestHolds(source.strongDigests, name, fetched.sha256)) {
      DiscardPartial(partial);
      return fail("the downloaded file does not match the manifest's SHA-256");
    }
  }
  // A program (the loader, a native client, a script) must be runnable once in place.
  if (!platform::MarkIfProgram(partial, local)) {
    return fail("making " + platform::NativePath(partial) + " runnable: " + platform::LastErrorText());
  }
  if (how) *how = done;
  // What follows the rename: a media file's check is cached, and the caller hears of it.
  const platform::RegKey cacheMarks = source.stores.cacheMarks;
  const auto afterRename = [cacheMarks, local, expected, done, placed] {
    platform::FileInfo stat;
    if (IsCachedMediaName(local) && platform::Fs().Stat(local, &stat)) {
      RecordChecked(cacheMarks, local, static_cast<uint32_t>(expected.size), static_cast<uint32_t>(stat.lastWrite),
                    static_cast<uint32_t>(stat.lastWrite >> 32), expected.checksum);
    }
    if (placed) placed(done);
  };
  if (batch) {
    batch->Add({name, static_cast<uint32_t>(expected.size), partial, local, afterRename}, platform::TickCount());
    return true;
  }
  if (!ReplaceWithPartial(partial, local)) {
    return fail("renaming " + platform::NativePath(partial) + " over " + platform::NativePath(local) + ": " +
                platform::LastErrorText());
  }
  // The delta, applied or not, is of no more use.
  const std::string deltaPartial = DeltaPartialPath(local);
  if (delta && OwnerOfPartial(deltaPartial) == PartialOwner::Ours) DiscardPartial(deltaPartial);
  afterRename();
  return true;
}
