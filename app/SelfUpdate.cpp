// Replacing the patcher's own file with the version the patch info lists. The
// new file is downloaded beside the running one (P.tmp.tmp), checked against
// the patch info, and swapped in while the running file is parked as P.tmp,
// which the next start deletes.
#include "app/PatchStatus.h"
#include "app/Patcher.h"
#include "archive/Fingerprint.h"
#include "net/Download.h"
#include "platform/Executable.h"
#include "platform/FileSystem.h"

bool CPatcher::SelfUpdate(ProgressCallback progress) {
  const std::string self = installDir + selfName;
  const std::string parked = self + ".tmp";
  const std::string fresh = parked + ".tmp";

  const auto listed = patchInfo.files.find(selfName);
  if (listed == patchInfo.files.end()) return false;
  if (!session.OpenRequest(RemotePath(patchPath, selfName), -1, -1, nullptr, 0)) return false;
  platform::FileSystem& fs = platform::Fs();
  std::unique_ptr<platform::File> file = fs.Open(fresh, platform::OpenMode::CreateAlways);
  if (!file) {
    session.CloseRequest();
    return false;
  }
  std::string body;
  session.ReadToStream(body, progress);
  file->Write(body.data(), static_cast<uint32_t>(body.size()));
  file.reset();
  session.CloseRequest();

  if (Status().fileProgress.load() != 1.0f) {
    platform::DeleteFileForced(fresh);
    return true;
  }
  // Only a copy that is exactly the listed file is ever run: a short write
  // (a full disk) or a wrong file on the server counts as a failed attempt. With
  // a manifest, "exactly" means its SHA-256, not only its fingerprint.
  if (!(ComputeFingerprint(fresh) == listed->second) ||
      !MatchesStrongDigest(StrongDigests(), fresh, selfName)) {
    platform::DeleteFileForced(fresh);
    return false;
  }
  platform::MakeExecutable(fresh);

  if (!platform::FileExists(self) && fs.Move(fresh, self, true)) return true;
  if (!fs.Move(self, parked, true)) return true;
  if (fs.Move(fresh, self, true)) return true;
  fs.Move(parked, self, true);
  return false;
}
