// The procedure's steps on the process-wide objects.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "app/InstallationState.h"
#include "app/KeptRelease.h"
#include "app/Launch.h"
#include "app/Log.h"
#include "app/PatchFiles.h"
#include "app/PatchOptions.h"
#include "app/PatchStatus.h"
#include "app/Patcher.h"
#include "app/Procedure.h"
#include "app/TestHooks.h"
#include "archive/FileFingerprint.h"
#include "archive/Fingerprint.h"
#include "archive/MassFile.h"
#include "archive/Merge.h"
#include "meta/Manifest.h"
#include "meta/PatchInfo.h"
#include "meta/PatchInfoDoc.h"
#include "net/HttpSession.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/RegistryKey.h"
#include "platform/System.h"
#include "workers/CompareFiles.h"
#include "workers/WholeFile.h"

namespace {

// A work-list archive that the installation holds is merged (into its
// temporary file); every other file is downloaded whole (into its partial).
bool IsMerged(const std::string& name, const FingerprintMap& localFiles) {
  if (!CMassFile::IsArchivePath(name)) return false;
  const auto local = localFiles.find(name);
  return local != localFiles.end() && local->second.size > 0 && !local->second.invalid;
}

// The server offers a release older than the accepted one: the installation's
// kept release stands in for it when it still verifies. *line says which.
bool StandInKeptRelease(CPatcher& patcher, const AcceptedSerial& accepted, std::string* line) {
  PatchInfo info;
  ReleaseManifest manifest;
  std::string why;
  if (!ReadKeptRelease(patcher.installDir, accepted, &info, &manifest, &why)) {
    *line = "manifest: the server offers an older release, and " + why;
    return false;
  }
  *line = "manifest: the server offers an older release; the installation is checked against the accepted one "
          "(serial " + std::to_string(manifest.serial) + ")";
  patcher.patchInfo = std::move(info);
  patcher.manifest = std::move(manifest);
  patcher.onKeptRelease = true;
  return true;
}

class CRealPatchSteps : public IntPatchSteps {
 public:
  CRealPatchSteps(CPatcher& patcher, PatchStatus& status) : patcher(patcher), status(status) {}
  // A run that ends without keeping its release leaves nothing of it beside
  // the kept one.
  ~CRealPatchSteps() override { patcher.stagedRelease.Discard(); }

  void OpenOptions() override { ::OpenOptions(); }
  void StoreDirectStart(uint32_t value) override { optionsKey.WriteDword(kDirectStartValue, value, false); }
  bool OpenSession() override { return patcher.session.Open("OSTREND_PATCHER"); }
  bool FetchPatchPath(const std::string& url) override {
    failure.clear();
    return patcher.FetchPatchPath(url, KHttpSession::Redirects::Refuse, &failure);
  }
  bool FetchPatchInfo() override {
    ManifestStep step;
    // The kept release counts as accepted too: a crash between keeping a
    // release and storing its serial must not let the one before it back in.
    const AcceptedSerial stored = ReadAcceptedSerial(patcher.installDir);
    if (!keptSerialRead) {
      // Weighed once a run against what the stores hold then.
      keptSerial = HigherSerial(stored, KeptReleaseSerial(patcher.installDir, stored));
      keptSerialRead = true;
    }
    step.accepted = HigherSerial(stored, keptSerial);
    std::string refused;  // a document that arrived and was refused
    const bool verified = ::FetchPatchInfo(patcher.patchInfo, patcher.session, patcher.patchPath, invalidMarksKey,
                                           cacheMarksKey, &step, &status.abortTransfers, &refused);
    // One line per change of what was found, not one per attempt.
    if (!step.note.empty() && step.note != lastManifestNote) LogLine("manifest: " + step.note);
    lastManifestNote = step.note;
    if (verified) {
      patcher.manifest = std::move(step.manifest);
      if (patcher.manifest.present) {
        patcher.stagedRelease.Hold(patcher.installDir, std::move(step.files), std::move(step.patchInfoDocument));
      }
      patcher.onKeptRelease = false;
      patcher.releaseHeldBefore =
          patcher.manifest.present && step.accepted.known && step.accepted.serial == patcher.manifest.serial;
    } else if (step.verdict == ManifestVerdict::Older) {
      std::string line;
      const bool standsIn = StandInKeptRelease(patcher, step.accepted, &line);
      if (line != lastKeptNote) LogLine(line);
      lastKeptNote = line;
      if (standsIn) return true;
    }
    // The session says why its last request failed; a document that arrived
    // whole and was refused leaves that empty, and the manifest's verdict
    // says why it was refused.
    failure = refused.empty() ? patcher.session.FailureReason() : refused;
    if (!step.note.empty()) failure += (failure.empty() ? "manifest: " : "; manifest: ") + step.note;
    if (failure.empty()) failure = "the check list or the patch info does not read, or the signature does not verify";
    return verified;
  }
  void AcceptRelease() override {
    if (!patcher.manifest.present || patcher.onKeptRelease) return;
    // The kept release first: it never falls behind the accepted serial, and
    // it counts as accepted should the run end before the serial is stored.
    if (!patcher.stagedRelease.Keep()) LogLine("manifest: the kept release cannot be written");
    PassRunPoint("kept");
    StoreAcceptedSerial(patcher.installDir, patcher.manifest.serial);
  }
  std::string FileInTheWay() override {
    for (const auto& entry : patcher.workList) {
      if (IsMerged(entry.first, patcher.localFiles)) continue;
      const std::string partial = PartialPath(patcher.installDir + entry.first);
      if (OwnerOfPartial(partial) == PartialOwner::Foreign) return partial.substr(patcher.installDir.size());
    }
    return {};
  }
  // Only the files with bytes written: a fresh installation of many files has none.
  std::map<std::string, uint64_t> BytesAlreadyWritten() override {
    std::map<std::string, uint64_t> written;
    for (const auto& [name, expected] : patcher.workList) {
      const std::string local = patcher.installDir + name;
      platform::FileInfo leftover;
      uint64_t have = 0;
      if (!IsMerged(name, patcher.localFiles)) {
        have = PartialProgress(PartialPath(local), expected);
      } else if (platform::Fs().Stat(MergeTemporaryPath(local), &leftover) && !leftover.isFolder) {
        have = leftover.length;
      }
      if (have > 0) written.emplace(name, have);
    }
    return written;
  }
  bool Reconnect() override { return patcher.Reconnect(); }
  bool IsSelfUpdateNeeded() override { return patcher.IsSelfUpdateNeeded(); }
  bool SelfUpdate(const ProgressCallback& progress) override {
    failure.clear();
    return patcher.SelfUpdate(progress, &failure);
  }
  bool RestartPatcher(const std::string& commandLine) override {
    if (patcher.RestartPatcher(commandLine)) return true;
    failure = platform::NativePath(patcher.installDir + patcher.selfName) + ": " + platform::LastErrorText();
    return false;
  }
  bool CompareLocalFiles(const ProgressCallback& progress) override {
    failure = "cancelled";
    // From here on the run holds no copy of the release's documents.
    patcher.stagedRelease.MoveToDisk();
    const std::set<std::string> hashed = patcher.DeltaBaseNames();
    return ::CompareLocalFiles(patcher.workers, patcher.cancelRequested, ProcessorCount(), patcher.localFiles,
                               patcher.patchInfo.files, patcher.installDir, PatchFingerprintStores(), progress,
                               &hashed, &patcher.localSha256);
  }
  void BuildWorkList() override {
    patcher.BuildWorkList();
    patcher.RemoveLeftovers();
  }
  bool DownloadPatchFiles(int32_t workerCount, const ProgressCallback& overall,
                          const ProgressCallback& file) override {
    failure = "cancelled";
    return ::DownloadPatchFiles(patcher, status, workerCount, overall, file, nullptr, &failure);
  }
  bool LaunchClient(const std::string& clientPath, const std::string& arguments) override {
    if (patcher.LaunchClient(clientPath, arguments)) return true;
    failure = platform::NativePath(LoaderPath(patcher.installDir)) + ": " + platform::LastErrorText();
    return false;
  }
  uint32_t LastError() override { return platform::LastError(); }
  unsigned ProcessorCount() override { return TestProcessorCount(platform::ProcessorCount()); }
  // Ends early once the run is cancelled; the procedure then checks the flag.
  void Wait(uint32_t milliseconds) override {
    constexpr uint32_t kSliceMs = 10;
    for (uint32_t waited = 0; waited < milliseconds && !patcher.cancelRequested.load(); waited += kSliceMs) {
      platform::SleepMs(milliseconds - waited < kSliceMs ? milliseconds - waited : kSliceMs);
    }
  }
  std::string FailureReason() override { return failure; }

 private:
  CPatcher& patcher;
  PatchStatus& status;
  AcceptedSerial keptSerial;  // read once a run: the kept release changes only at its end
  bool keptSerialRead = false;
  std::string lastManifestNote;
  std::string lastKeptNote;
  std::string failure;  // FailureReason()
};

}  // namespace

std::unique_ptr<IntPatchSteps> MakeRealPatchSteps(CPatcher& patcher, PatchStatus& status) {
  return std::make_unique<CRealPatchSteps>(patcher, status);
}
