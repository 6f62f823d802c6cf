// PatchFile: one attempt at bringing one work-list file up to date. An archive
// that opens locally is merged with the server's copy; any other file (and an
// archive that does not open) is downloaded whole. The result must match the
// expected fingerprint and, where the check list has one, the digest.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "archive/FileDelta.h"
#include "archive/FileFingerprint.h"
#include "archive/Fingerprint.h"
#include "archive/StrongDigest.h"
#include "net/HttpSession.h"

class CCommitBatch;

// What an attempt reads; all of it stays unchanged while workers run.
struct PatchFileSource {
  const FingerprintMap& workList;  // name -> expected fingerprint
  const FingerprintMap& listed;    // the patch info's files: an archive's table checksum
  // File name without folders -> the check list's digest text, encoded;
  // consulted only when strongDigests is null (the signed digests are stronger).
  const std::map<std::string, std::string>& digests;
  const std::string& patchPath;   // on the server; begins and ends with "/"
  const std::string& installDir;  // ends with "\"
  // The release's SHA-256 of every file, or null when it has none: a written
  // file must match it before it replaces anything.
  const StrongDigestMap* strongDigests = nullptr;
  // The per-file stores: an archive's invalid mark, a media file's cache entry.
  FingerprintStores stores;
  // The deltas the verified manifest lists, and the SHA-256 of the local files
  // whose content their fingerprints read; a delta is used only with both and
  // strongDigests (workers/DeltaFile.h).
  const FileDeltaMap* deltas = nullptr;
  const StrongDigestMap* localSha256 = nullptr;
};

// Patches name (a key of the work list; false for any other) over fileSession,
// connected to the patch server. progress (may be null) gets the transfer's
// fractions. False when the attempt failed, and at once, touching nothing,
// when a name the patcher would put beside the file (its partial, a rebuilt
// archive) is a file the patch info lists. A file downloaded whole replaces
// the old one only once it is complete and checked (workers/WholeFile.h); what
// a failed attempt received stays beside it for the next attempt. A failed
// merge leaves the local archive as it was, so that the next attempt fetches
// only what changed. After a failed attempt *why (optional) says why, in words
// for the log: the request and the server's answer, the file and the system's
// error, or the check that the result failed.
// A plain file whose local content is the base of one of its deltas is made
// from that delta (fetched into its own partial, DeltaPartialPath, and
// continued like any download), checked by the same checks and renamed over
// it as a download would be; when that fails for any reason, the same attempt
// downloads the file whole.
// How a file was brought up to date: downloaded whole, an archive rebuilt by
// a merge that fetched only the entries that differ, or made from a delta.
enum class PatchedHow : uint8_t { Downloaded, Rebuilt, Delta };

// After a successful attempt *how (optional) says how it was done. When a
// delta was tried and failed, *deltaFailure (optional) says which and why.
// With batch null the file is in place when PatchFile returns true. With a
// batch, a file downloaded whole where nothing was (no old file to replace)
// may instead be left complete, checked and on its way to the disk in batch,
// which puts it in place with others (workers/CommitBatch.h); files that
// replace others keep to the one copy beside each that the disk check counts.
// placed (may be null) is called once the file is in place, either way.
bool PatchFile(const PatchFileSource& source, const std::string& name, KHttpSession& fileSession,
               const ProgressCallback& progress, std::string* why = nullptr, PatchedHow* how = nullptr,
               std::string* deltaFailure = nullptr, CCommitBatch* batch = nullptr,
               const std::function<void(PatchedHow)>& placed = nullptr);
