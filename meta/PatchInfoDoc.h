// The patch info document ("patchinfo.xml", signed) and the check list
// ("checkvek.xml", not signed) on the patch server, read into a PatchInfo.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "meta/PatchInfo.h"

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
// "Files" adds nothing. False only when the document does not parse as XML.
bool ParseCheckList(const std::string& document, PatchInfo& info);

// Reads a patch info document and verifies its signature under publicKey (DER
// X.509). On success info.files holds its entries
// and *revisions (optional) its revisions. On failure info.files is untouched and
// *failure (optional) says why in a few words. A document fails as a whole when it
// is longer than kMaxDocumentLength (net/Download.h), does not parse, its root is
// not "Patchinfo", a "Signature" has no "Sign", a revision is 0, it lists no
// file, the signature does not verify, a file name could leave the installation
// folder, or two names are the same file.
bool ParsePatchInfo(const std::string& document, std::string_view publicKey, PatchInfo& info,
                    PatchRevisions* revisions = nullptr, std::string* failure = nullptr);

// A relative file name that stays inside the installation folder: not absolute,
// no drive letter, no empty component (so not empty either) and no component
// that names a folder itself or its parent: "." and ".." and, because Windows
// drops the dots and blanks at the end of a name, any component made of dots
// and blanks only. "\" and "/" both separate components.
bool IsSafeRelativePath(std::string_view name);

// The file a safe relative name stands for, written one way for every spelling
// of it: components lower-cased (A to Z) with the dots and blanks at their end
// dropped, joined by "/". Two names with the same key are the same file on the
// file systems the patcher runs on.
std::string FileNameKey(std::string_view name);

// Downloads basePath + "checkvek.xml" and basePath + "patchinfo.xml" through
// session (connected to the patch server) and verifies the patch info under the
// compiled-in key. Each attempt is read into a fresh PatchInfo that replaces info
// only when it verifies, so nothing of a failed document is ever used. Then prunes
// the file marks of both mark keys (the invalid marks and the media cache).
// With manifest, the release manifest is fetched and judged (meta/Manifest.h)
// after the patch info verifies and before anything is kept or pruned: an
// attempt whose manifest is refused fails like one whose patch info does not
// verify, and changes nothing.
bool FetchPatchInfo(PatchInfo& info, KHttpSession& session, std::string basePath,
                    RegistryKey& invalidMarks, RegistryKey& cacheMarks,
                    ManifestStep* manifest = nullptr);

// Deletes every value of key not named like a file of info (MarkName: name and
// extension without folders, compared byte for byte). A closed key: nothing.
void PruneFileMarks(const PatchInfo& info, RegistryKey& key);
