#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "meta/Manifest.h"
#include "meta/PatchInfo.h"
#include "meta/PatchInfoDoc.h"
#include "meta/Signature.h"
#include "net/Download.h"
#include "net/HttpSession.h"
#include "platform/RegistryKey.h"

bool FetchPatchInfo(PatchInfo& info, KHttpSession& session, std::string basePath,
                    RegistryKey& invalidMarks, RegistryKey& cacheMarks, ManifestStep* manifest,
                    const std::atomic<bool>* cancel, std::string* why) {
  std::string failure;
  const auto refused = [why, &failure](const char* document) {
    if (why) *why = std::string(document) + ": " + failure;
    return false;
  };
  PatchInfo fresh;
  PatchRevisions revisions;
  std::string checkList;
  std::string document;
  if (!DownloadDocument(session, basePath + kCheckListName, KHttpSession::Redirects::Follow, checkList)) return false;
  if (!DownloadDocument(session, basePath + kPatchInfoName, KHttpSession::Redirects::Follow, document)) return false;
  if (!ParsePatchInfo(document, CompiledPublicKey(), fresh, &revisions, &failure, cancel)) {
    return refused(kPatchInfoName);
  }
  std::string signedDocument;
  signedDocument.swap(document);
  // Read once the patch info vouches for the names: only their digests are
  // kept, and only where no manifest is served. A served manifest judges the
  // release alone (when it verifies it lists every file, and its SHA-256
  // judges them; otherwise the attempt fails), so until the server has
  // answered for it the check list is only checked, and a large release never
  // holds its SHA-1s or the check list beside the manifest being read.
  const FingerprintMap noFiles;
  if (!ParseCheckList(checkList, fresh, manifest ? &noFiles : &fresh.files, cancel)) {
    failure = "not well-formed XML, or it declares entities or elements";
    return refused(kCheckListName);
  }
  if (manifest) {
    ManifestFiles fetched;
    const ManifestFetch got = FetchManifestFiles(session, basePath, &fetched);
    if (got == ManifestFetch::Failed) {
      manifest->note = "the manifest could not be downloaded";
      return false;
    }
    if (!fetched.present && !ParseCheckList(checkList, fresh, &fresh.files, cancel)) {
      failure = "cancelled";
      return refused(kCheckListName);
    }
    std::string().swap(checkList);
    manifest->verdict = JudgeManifest(fetched, fresh.files, revisions, manifest->accepted, CompiledPublicKey(),
                                      &manifest->manifest, &manifest->note);
    if (manifest->verdict != ManifestVerdict::Verified && manifest->verdict != ManifestVerdict::NoStrongDigests) {
      return false;
    }
    if (manifest->verdict == ManifestVerdict::Verified) {
      manifest->files = std::move(fetched);
      manifest->patchInfoDocument = std::move(signedDocument);
    }
  }
  info = std::move(fresh);
  PruneFileMarks(info, invalidMarks);
  PruneFileMarks(info, cacheMarks);
  return true;
}
