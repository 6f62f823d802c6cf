// The release manifest: a second signed document beside the patch info that
// binds every file of a release to its SHA-256 and carries a serial number that
// only grows from release to release.
//
// "manifest.xml" is signed as it stands: the detached signature in
// "manifest.xml.sig" covers the document's exact bytes, so no canonical form is
// needed and nothing in the document is read before the signature verifies.
//
//   <Manifest Serial="1765603200">
//     <Revisions Packing="7" Client="1203"/>
//     <Files>
//       <File Name="data\q5.exe" Size="18" Sha256="<64 hexadecimal digits>"/>
//       <File Name="ostrend.bin" Size="150000000" Sha256="...">
//         <Delta Name="_deltas\<hex>.zst" Size="1450000" Checksum="1b2c3d4e" Sha256="..."
//                BaseSize="149000000" BaseSha256="..."/>
//       </File>
//     </Files>
//   </Manifest>
//
// A Delta makes its File (Sha256 of the File) from an older version of it
// (BaseSha256, BaseSize): a zstd frame with that older version as its prefix
// dictionary, fetched like a whole file (Size, Adler-32 Checksum, Sha256 of the
// delta itself). Patchers that do not know deltas skip the element.
//
// A release without the manifest is patched as before. Once an installation
// has accepted one, it refuses a release without one, and a release whose
// serial is lower than the highest it accepted.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "archive/FileDelta.h"
#include "archive/FileFingerprint.h"
#include "archive/StrongDigest.h"
#include "meta/PatchInfo.h"
#include "meta/PatchInfoDoc.h"

class KHttpSession;

inline constexpr char kManifestName[] = "manifest.xml";
inline constexpr char kManifestSignatureName[] = "manifest.xml.sig";
// Refused before any of the body is read. About 150 bytes a file: room for
// some 200 000 files.
inline constexpr uint32_t kMaxManifestLength = 32u << 20;
// An RSA-3072 signature is 384 bytes; anything longer is refused unread.
inline constexpr uint32_t kMaxManifestSignatureLength = 4096;

struct ReleaseManifest {
  bool present = false;  // false: the release carries no manifest
  uint64_t serial = 0;
  PatchRevisions revisions;
  // Name, as the patch info lists it -> size: read by ReadManifest for the
  // agreement with a patch info (ManifestAgrees); ReadAgreeingManifest checks
  // the sizes as it reads and leaves this empty.
  std::map<std::string, int32_t> sizes;
  StrongDigestMap digests;               // name -> 32 raw bytes of SHA-256
  FileDeltaMap deltas;                   // name -> its deltas (plain files only)
};


// The highest serial this installation has accepted, if any.
struct AcceptedSerial {
  bool known = false;
  uint64_t serial = 0;
};

// The signature: RSASSA-PSS with SHA-256 (MGF1 with SHA-256, a 32-byte salt)
// under the patch info's key pair. PSS rather than PKCS#1 v1.5 because it is
// the scheme recommended for new uses, with a security proof, and because its
// encoding has nothing in common with the PKCS#1 v1.5 / SHA-1 encoding of the
// patch info's signature: a signature made for one document can never verify
// as the other although both come from the same key.
bool SignManifest(std::string_view document, std::string_view privateKey, std::string* signature);
bool VerifyManifestSignature(std::string_view document, std::string_view signature,
                             std::string_view publicKey);

// Verifies signature over document under publicKey, then reads it. The document
// must be no longer than kMaxManifestLength, have no document type declaration,
// the root "Manifest" with a decimal "Serial", one "Revisions" with non-zero
// decimal "Packing" and "Client", and "File" entries (inside "Files") each with
// a non-empty "Name" found only once, a decimal "Size" from 0 to 2^31-1 and a
// 64-digit hexadecimal "Sha256"; a File may hold up to kMaxDeltasPerFile
// "Delta" elements, each with a name IsDeltaName accepts, "Size" and
// "BaseSize" as a file's, an 8-digit hexadecimal "Checksum", "Sha256" and
// "BaseSha256", and a base of its own (no two from one SHA-256). Other
// elements and attributes are ignored.
// On failure *why (optional) says what failed; manifest is then unchanged.
bool ReadManifest(const std::string& document, const std::string& signature,
                  std::string_view publicKey, ReleaseManifest* manifest, std::string* why = nullptr);

// The manifest agrees with a verified patch info when both carry the same
// revisions and the same names (byte for byte) with the same sizes.
bool ManifestAgrees(const ReleaseManifest& manifest, const FingerprintMap& files,
                    const PatchRevisions& revisions, std::string* why = nullptr);

// The serial that a manifest's root names, read from head, the document's
// first bytes (the root's start tag must lie within them), as ReadManifest
// reads it, with nothing verified. False when it does not read so.
bool PeekManifestSerial(std::string_view head, uint64_t* serial);

// ReadManifest, then ManifestAgrees with files and revisions, in one reading:
// the sizes are checked as the entries are read and never held (some 10 MB
// for a release of 100,000 files), so manifest->sizes stays empty. Fails, and
// leaves manifest unchanged, where either would.
bool ReadAgreeingManifest(const std::string& document, const std::string& signature, std::string_view publicKey,
                          const FingerprintMap& files, const PatchRevisions& revisions, ReleaseManifest* manifest,
                          std::string* why = nullptr);

// The two downloaded files, or neither.
struct ManifestFiles {
  bool present = false;
  std::string document;
  std::string signature;
};

enum class ManifestVerdict {
  Verified,         // present, signed, agreeing, serial not lower: its digests apply
  NoStrongDigests,  // absent, and this installation never accepted one
  Older,            // present, signed and agreeing, but its serial is lower than
                    // the accepted one: never installed (the accepted release
                    // kept by the installation may stand in for it)
  Refused,          // anything else: the patch info attempt fails
};

// The decision on one attempt's manifest, given the verified patch info.
// *manifest gets the manifest when Verified, and present = false otherwise;
// *why says what was found or refused.
ManifestVerdict JudgeManifest(const ManifestFiles& fetched, const FingerprintMap& files,
                              const PatchRevisions& revisions, const AcceptedSerial& accepted,
                              std::string_view publicKey, ReleaseManifest* manifest, std::string* why);

enum class ManifestFetch { Fetched, Absent, Failed };
// Downloads basePath + "manifest.xml" and its signature through session. Absent
// when the server answers 404 for the manifest; Failed for any other fault,
// including a manifest whose signature file cannot be fetched.
ManifestFetch FetchManifestFiles(KHttpSession& session, const std::string& basePath,
                                 ManifestFiles* fetched);

// What FetchPatchInfo asks and answers about the manifest.
struct ManifestStep {
  AcceptedSerial accepted;   // in
  ReleaseManifest manifest;  // out: the verified manifest, or present = false
  std::string note;          // out: what was found, or why the attempt was refused
  ManifestVerdict verdict = ManifestVerdict::Refused;  // out
  // out, when Verified: the signed bytes, for the installation to keep once
  // the release is installed (app/KeptRelease.h).
  ManifestFiles files;
  std::string patchInfoDocument;
};
