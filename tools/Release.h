// A release folder: every client file under its lower-case relative name, the
// signed patch info "patchinfo.xml", the check list "checkvek.xml" and the
// release manifest "manifest.xml" with its signature "manifest.xml.sig", ready
// to be served as the patch server's base path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archive/FileFingerprint.h"
#include "meta/Manifest.h"
#include "meta/PatchInfoDoc.h"

struct ReleaseSettings {
  std::string source;      // folder holding the client files
  std::string out;         // the release folder: created, or an empty folder
  std::string privateKey;  // DER PKCS#8
  PatchRevisions revisions;
  // The manifest's serial: must grow from release to release (the patcher
  // refuses a lower one than it has accepted).
  uint64_t serial = 0;
  // Release folders players may still hold: each plain file that changed
  // since one of them gets a delta from its version there (tools/Delta.h),
  // kept when it is less than half the file.
  std::vector<std::string> previous;
};

struct ReleaseResult {
  FingerprintMap files;                        // what patchinfo.xml lists
  std::map<std::string, std::string> digests;  // base name -> digest, as checkvek.xml
  // Base names left out of the check list: files in different folders share
  // them with different content. Each line names the base name and its files.
  std::vector<std::string> leftOut;
  FileDeltaMap deltas;       // as the manifest lists them
  uint64_t deltaFiles = 0;   // files with at least one delta
  uint64_t wholeBytes = 0;   // their sizes
  uint64_t deltaBytes = 0;   // the largest of each one's deltas
};

// The serial a release gets unless one is given: the current UTC time in
// microseconds, so that two releases made within the same second still get
// different ones, each higher than the last (and higher than any serial of
// seconds). Within one process never the same twice.
uint64_t DefaultSerial();

// Called after each file with the number done and the total.
using ReleaseProgress = std::function<void(size_t done, size_t total)>;

// Copies and fingerprints every file below source (as the patcher fingerprints
// it), makes the deltas from the previous releases into "_deltas/" and writes
// the documents. Refuses names that collide once lower-cased,
// names the documents cannot carry, files of 2 GiB or more, archives that do not
// read, a source that holds the documents' own names at its top, and one with
// a "_deltas" folder at its top (the deltas' own).
bool MakeRelease(const ReleaseSettings& settings, ReleaseResult* result, std::string* error,
                 const ReleaseProgress& progress);

// Warnings about a release that players could patch but not play: the client
// or the anti-cheat loader missing from files. One line each.
std::vector<std::string> ReleaseWarnings(const FingerprintMap& files);

// The message signed for files (in byte order of their names) and revisions.
std::string PatchInfoMessage(const FingerprintMap& files, const PatchRevisions& revisions);
// patchinfo.xml: entries in byte order of their names, the revisions, the signature.
std::string ComposePatchInfo(const FingerprintMap& files, const PatchRevisions& revisions,
                             const std::string& signature);
// checkvek.xml: one entry per base name, in byte order.
std::string ComposeCheckList(const std::map<std::string, std::string>& digests);
