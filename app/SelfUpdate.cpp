// Replacing the patcher's own file with the version the patch info lists. The
// new file is downloaded beside the running one (P.tmp.tmp, continued from
// where an earlier attempt or run left it), checked against the patch info,
// made runnable and renamed over P in one step. The running program keeps its
// own (now nameless) file, so P is a runnable patcher at every instant: the
// old one until the rename, the new one after it. Windows refuses that rename
// while the program runs: there the running file is moved aside first
// (platform::ReplaceProgramFile), and the next run deletes it.
#include <map>
#include <string>
#include <utility>

#include "app/PatchOptions.h"
#include "app/Patcher.h"
#include "archive/FileDigests.h"
#include "archive/FileFingerprint.h"
#include "archive/StrongDigest.h"
#include "meta/PatchInfo.h"
#include "net/Download.h"
#include "net/HttpSession.h"
#include "platform/Errors.h"
#include "platform/Executable.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "workers/WholeFile.h"

bool CPatcher::SelfUpdate(ProgressCallback progress, std::string* why) {
  const auto fail = [why](std::string reason) {
    if (why) *why = std::move(reason);
    return false;
  };
  const std::string self = installDir + selfName;
  const std::string fresh = SelfUpdateCopyPath();

  const auto listed = patchInfo.files.find(selfName);
  if (listed == patchInfo.files.end()) return fail("the patch info does not list " + selfName);
  // Streamed to the file, its length held to the signed size. An attempt that
  // did not end with the complete, matching copy (a cancel, a broken
  // connection) keeps what arrived for the next one.
  // A stale copy of unknown origin at that name is replaced (never written through).
  // With a manifest, only a copy with the listed SHA-256 is ever run (computed
  // as the bytes arrive).
  DigestKinds wanted;
  wanted.sha256 = StrongDigests() != nullptr;
  wanted.sha1 = false;
  FileDigests fetched;
  std::string fetchFailure;
  if (!FetchToPartial(session, RemotePath(patchPath, selfName), fresh, self, listed->second, PatchFingerprintStores(),
                      progress, OtherFile::Replace, &fetchFailure, wanted, &fetched)) {
    return fail(fetchFailure);
  }
  if (!StrongDigestHolds(StrongDigests(), selfName, fetched.sha256)) {
    DiscardPartial(fresh);
    return fail("the new patcher does not match the manifest's SHA-256");
  }
  if (!platform::MakeExecutable(fresh)) {
    return fail("making " + platform::NativePath(fresh) + " runnable: " + platform::LastErrorText());
  }
  // A copy that cannot be put in place stays, complete, for the next run; the
  // procedure sees that the update is still needed and says so.
  platform::FileInfo info;
  if (platform::Fs().Stat(self, &info) && info.readOnly) platform::Fs().SetReadOnly(self, false);
  if (platform::ReplaceProgramFile(fresh, self)) {
    platform::DeleteFileForced(PartialRecordPath(fresh));
  } else if (why) {
    *why = "putting " + platform::NativePath(fresh) + " in place of " + platform::NativePath(self) + ": " +
           platform::LastErrorText();
  }
  return true;
}
