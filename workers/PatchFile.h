// PatchFile: one attempt at bringing one work-list file up to date. An archive
// that opens locally is merged with the server's copy; any other file (and an
// archive that does not open) is downloaded whole. The result must match the
// expected fingerprint and, where the check list has one, the digest.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "archive/FileFingerprint.h"
#include "archive/Fingerprint.h"
#include "archive/StrongDigest.h"
#include "net/HttpSession.h"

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
// How a file was brought up to date: downloaded whole, or an archive rebuilt
// by a merge that fetched only the entries that differ.
enum class PatchedHow : uint8_t { Downloaded, Rebuilt };

// After a successful attempt *how (optional) says how it was done.
bool PatchFile(const PatchFileSource& source, const std::string& name, KHttpSession& fileSession,
               const ProgressCallback& progress, std::string* why = nullptr, PatchedHow* how = nullptr);
