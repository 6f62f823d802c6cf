// The release an installation accepted last, kept in its folder
// (platform::kKeptReleaseName) beside its record of the accepted serial: the
// signed manifest with its signature and the signed patch info, byte for byte
// as they arrived. When a server offers an older release (a cache or an edge
// that has not caught up yet), the installation is compared with the kept
// release instead, and the game starts when it matches: nothing is ever
// downgraded, and nobody is locked out while a new release propagates.
#pragma once
#include <string>

#include "meta/Manifest.h"
#include "meta/PatchInfo.h"

// Replaces the kept release with these documents, durably: written beside it,
// flushed, then renamed over it; nothing is written when it holds them
// already. False when it could not be written; the old one then stays.
bool WriteKeptRelease(const std::string& installDir, const ManifestFiles& manifest,
                      const std::string& patchInfoDocument);

// A verified release's documents on their way to being kept. Held in memory
// when they verify, they are moved to disk, unflushed, beside the kept release
// before the installation is compared, so that the run holds no copy of them
// while it compares, lists its work and patches (tens of megabytes for a large
// release). Keep makes them the kept release once the release is accepted,
// flushed and then renamed over it; a run that ends without keeping them (one
// refused for want of room among them) deletes them with Discard. Nothing is
// written when the kept release holds them already; where they cannot be
// written beside it they stay in memory.
class CStagedRelease {
 public:
  void Hold(const std::string& installDir, ManifestFiles files, std::string patchInfoDocument);
  void MoveToDisk();
  // Makes what is held the kept release; true when there was nothing to do.
  // False when it could not be written; the old one then stays.
  bool Keep();
  // Drops what is held, and deletes what was moved beside the kept release.
  void Discard();

 private:
  enum class Where { Nothing, Kept, Beside, InMemory };
  void Forget();  // lets go of the documents held in memory
  Where where = Where::Nothing;
  std::string installDir;
  ManifestFiles files;  // InMemory only
  std::string patchInfoDocument;
};

// The kept release of installDir ("...\"), verified again (the file sits on
// the player's disk, where anything may have changed it): the patch info and
// the manifest must verify under the compiled-in key, agree with each other,
// and the manifest's serial must be at least accepted's. On success *info gets
// the patch info's files (no check list digests) and *manifest the manifest;
// otherwise *why says why the kept release cannot stand in.
bool ReadKeptRelease(const std::string& installDir, const AcceptedSerial& accepted, PatchInfo* info,
                     ReleaseManifest* manifest, std::string* why);

// The serial of the kept release of installDir when it verifies and is higher
// than stored, the accepted serial the stores hold (not known otherwise). The
// kept release is written before the accepted serial is stored: after a crash
// between the two, it is the only record of the release installed last, and
// the accepted serial is never taken to be lower.
AcceptedSerial KeptReleaseSerial(const std::string& installDir, const AcceptedSerial& stored);
