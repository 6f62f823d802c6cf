#include <utility>

#include "meta/PatchInfoDoc.h"
#include "meta/Signature.h"
#include "net/Download.h"
#include "platform/RegistryKey.h"

bool FetchPatchInfo(PatchInfo& info, KHttpSession& session, std::string basePath,
                    RegistryKey& invalidMarks, RegistryKey& cacheMarks) {
  PatchInfo fresh;
  std::string document;
  if (!DownloadDocument(session, basePath + kCheckListName, 0, document)) return false;
  if (!ParseCheckList(document, fresh)) return false;
  if (!DownloadDocument(session, basePath + kPatchInfoName, 0, document)) return false;
  if (!ParsePatchInfo(document, CompiledPublicKey(), fresh)) return false;
  info = std::move(fresh);
  PruneFileMarks(info, invalidMarks);
  PruneFileMarks(info, cacheMarks);
  return true;
}
