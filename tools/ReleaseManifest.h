// The release manifest on the publisher's side: written beside patchinfo.xml
// with its detached signature, and checked by verify (meta/Manifest.h has the
// format and the signature scheme).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "archive/FileFingerprint.h"
#include "archive/StrongDigest.h"
#include "meta/Manifest.h"
#include "meta/PatchInfoDoc.h"

// manifest.xml for files whose SHA-256 digests (raw, by name) are given, in
// byte order of the names.
// Each file's deltas (may be empty) are listed inside its entry.
std::string ComposeManifest(uint64_t serial, const PatchRevisions& revisions,
                            const FingerprintMap& files, const std::map<std::string, std::string>& sha256,
                            const FileDeltaMap& deltas = {});

// Hashes every listed file of the release folder out, then writes manifest.xml
// and manifest.xml.sig signed with privateKey, after checking that the patcher
// would read them back (under publicKey) as these files.
bool WriteReleaseManifest(const std::string& out, uint64_t serial, const PatchRevisions& revisions,
                          const FingerprintMap& files, const FileDeltaMap& deltas, std::string_view privateKey,
                          std::string_view publicKey, std::string* error);

// verify's part. *found: whether release holds a manifest (or its signature).
// When it does, the manifest must be signed under publicKey and agree with the
// patch info (files, revisions); then *manifest holds it (present). Otherwise
// the reason is one line in *differences.
void ReadReleaseManifest(const std::string& release, std::string_view publicKey,
                         const FingerprintMap& files, const PatchRevisions& revisions, bool* found,
                         ReleaseManifest* manifest, std::vector<std::string>* differences);

// The SHA-256 check of the file at path against the manifest's entry for name:
// "" when it holds, otherwise the difference.
std::string CheckStrongDigest(const std::string& path, const std::string& name,
                              const StrongDigestMap& sha256);

// The check of every delta the manifest lists against the file at its name in
// release (size, Adler-32, SHA-256): one line a difference.
void CheckDeltas(const std::string& release, const ReleaseManifest& manifest, std::vector<std::string>* differences);
