// The patch info document ("patchinfo.xml", signed) and the check list
// ("checkvek.xml", not signed) on the patch server, read into a PatchInfo.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/FileFingerprint.h"
#include "meta/PatchInfo.h"
#include "platform/FileNames.h"

class KHttpSession;
class RegistryKey;
struct ManifestStep;

inline constexpr char kCheckListName[] = "checkvek.xml";
inline constexpr char kPatchInfoName[] = "patchinfo.xml";

struct PatchRevisions {
  uint32_t packing = 0;
  uint32_t client = 0;
};

// Adds the check list's entries to info.digests (name -> digest text encoded by
// CQ5SimpleEncryption; the first entry of a name wins). A root other than
// "Files" adds nothing. With listed, only names that are some listed file's
// name without folders are kept, so that what the unsigned list costs in memory
// is bounded by the signed one. False when the document does not parse as XML,
// declares anything (XmlRead.h), or *cancel (optional) reads nonzero.
bool ParseCheckList(const std::string& document, PatchInfo& info, const FingerprintMap* listed = nullptr,
                    const std::atomic<bool>* cancel = nullptr);

// Reads a patch info document and verifies its signature under publicKey (DER
// X.509). On success info.files holds its entries
// and *revisions (optional) its revisions. On failure info.files is untouched and
// *failure (optional) says why in a few words. A document fails as a whole when it
// is longer than kMaxDocumentLength (net/Download.h), does not parse, its root is
// not "Patchinfo", a "Signature" has no "Sign", a revision is 0, it lists no
// file, the signature does not verify, a file name cannot be installed, or two
// names are the same file; also when it declares anything (XmlRead.h) or
// *cancel (optional) reads nonzero. Only what the signature covers is kept
// until the signature verifies.
bool ParsePatchInfo(const std::string& document, std::string_view publicKey, PatchInfo& info,
                    PatchRevisions* revisions = nullptr, std::string* failure = nullptr,
                    const std::atomic<bool>* cancel = nullptr);

// The rules on the names of an installation's files, which every name of a
// patch info must pass.
using platform::FileNameKey;
using platform::IsSafeRelativePath;

// Downloads basePath + "checkvek.xml" and basePath + "patchinfo.xml" through
// session (connected to the patch server) and verifies the patch info under the
// compiled-in key; the check list is read after the patch info verifies and
// keeps only digests of listed files. Each attempt is read into a fresh
// PatchInfo that replaces info only when it verifies, so nothing of a failed
// document is ever used. Reading stops early once *cancel (optional) reads
// nonzero. A document that arrived and was refused says why in *why
// (optional): its name and the reason. Then prunes
// the file marks of both mark keys (the invalid marks and the media cache).
// With manifest, the release manifest is fetched and judged (meta/Manifest.h)
// after the patch info verifies and before anything is kept or pruned: an
// attempt whose manifest is refused (or older than the accepted one) fails like
// one whose patch info does not verify, and changes nothing; manifest->verdict
// says which. A verified manifest comes back with its signed bytes and the
// patch info's.
bool FetchPatchInfo(PatchInfo& info, KHttpSession& session, std::string basePath,
                    RegistryKey& invalidMarks, RegistryKey& cacheMarks,
                    ManifestStep* manifest = nullptr, const std::atomic<bool>* cancel = nullptr,
                    std::string* why = nullptr);

// Deletes every value of key not named like a file of info (MarkName: name and
// extension without folders, compared byte for byte). A closed key: nothing.
void PruneFileMarks(const PatchInfo& info, RegistryKey& key);
