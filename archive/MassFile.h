// Archives in their two roles: the local archive (CMassFile, read from its
// file) and the server's copy (CServerArchive, its table read over HTTP),
// which a merge rebuilds the local one from.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/FileDigests.h"
#include "archive/ArchiveFormat.h"
#include "net/Progress.h"
#include "platform/FileSystem.h"

class KHttpSession;

// What an archive's header and table say, whichever copy they were read from.
class CArchiveTable {
 public:
  // Wrapping sum of the entries' fileTime (also stored); with no entries the
  // stored fileTimeSum.
  uint32_t FileTimeSum();

  std::vector<MassFileEntry> entries;  // in table order
  uint32_t fileTimeSum = 0;
  uint32_t tableChecksum = 0;
  uint32_t tableSize = 0;
  std::array<char, kArchiveMagicSize> magic{};

 protected:
  // Clears the entries and zeroes the header sums; magic keeps its value.
  void ClearTable();
};

// CMassFile: a local archive, read from its file and kept open so that its
// entries can be copied out and verified.
class CMassFile : public CArchiveTable {
 public:
  CMassFile() = default;
  ~CMassFile() = default;
  CMassFile(const CMassFile&) = delete;
  CMassFile& operator=(const CMassFile&) = delete;

  // Reads a local archive and keeps it open. False when it cannot be opened or
  // read (the platform's error), or when what it reads is no archive: shorter
  // than its header, an unknown version, an empty or short table, or a table
  // that does not parse (kErrorInvalidData). *needsRepair (optional) is cleared, then set when the archive reads
  // but disagrees with itself (table checksum, entry count, file-time sum or
  // length); tableChecksum and fileTimeSum then hold the recomputed values.
  bool OpenLocal(const std::string& path, bool* needsRepair = nullptr);
  // Releases the file, clears the entries and zeroes the header sums.
  void Close();
  // Every entry's stored bytes in the open file match its checksum.
  bool VerifyEntries();
  // The path's extension equals ".vek" without regard to case.
  static bool IsArchivePath(const std::string& path);

  std::unique_ptr<platform::File> file;  // the open file
  uint32_t length = 0;                   // the file's length (at most 4 GiB - 1)
};

// The server's copy of an archive: its header and table, read over HTTP, and
// the session and path through which a merge fetches its entries.
class CServerArchive : public CArchiveTable {
 public:
  CServerArchive() = default;
  CServerArchive(const CServerArchive&) = delete;
  CServerArchive& operator=(const CServerArchive&) = delete;

  // Reads the header and the table of the server's copy through session (which
  // stays referenced for the merge); length becomes the length the server's file
  // must have, and rangesIgnored tells whether the server answered a range with
  // the whole file. On failure, failure says why.
  bool OpenRemote(KHttpSession* session, const std::string& url);
  // Rebuilds the archive at target (local's path) as this server copy (after
  // OpenRemote) describes it: entries that local holds unchanged are copied in
  // large spans, the others fetched by range requests, consecutive ones
  // together. The result is written to MergeTemporaryPath(target), flushed, read back and
  // verified (a copied entry whose bytes fail its checksum is then fetched by a
  // request of its own), and renamed over target (read-only or not). True when target holds the
  // rebuilt archive; on success local is closed, and fileTimeSum, tableChecksum
  // and tableSize describe the new file. On failure the temporary file is gone
  // and target is as it was; local stays open unless it was already closed for
  // the rename; failure says why. progress may be null; false from it cancels. acceptResult
  // (optional) is asked about the verified temporary file just before the
  // rename, with its digests when they were computed as its bytes were read
  // back (null otherwise: then read the file); false from it fails the merge.
  // Those digests are the ones wanted names (none without acceptResult).
  bool Merge(const std::string& target, CMassFile& local, const ProgressCallback& progress,
             const std::function<bool(const std::string& built, const FileDigests* digests)>& acceptResult = {},
             DigestKinds wanted = {});
  // Forgets the session, clears the entries and zeroes the header sums; url,
  // magic and failure keep their values.
  void Close();

  KHttpSession* session = nullptr;  // the session to read it with
  std::string url;                  // its path on the patch server
  uint32_t length = 0;              // the length the server's file must have
  // The server answered a range of it with the whole file (it ignores ranges),
  // so every range a merge would ask for would bring the whole file again.
  bool rangesIgnored = false;
  // Why the last OpenRemote or Merge failed, in words for the log: the
  // request and the server's answer, or the file and the system's error.
  std::string failure;
};
