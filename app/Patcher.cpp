/*
 * Implements the patch object. Construction fixes the installation folder and the program's own
 * name, and ties the HTTP session to the shared abort flag and pause. Most members pass this
 * object's fields to the lower layers' free functions. Patching a file goes through Patch, which
 * assembles the file's sources, sorts each placed file into one of four counters and adds up the
 * bytes received. Summary reads those counters back.
 */
#include "app/Patcher.h"

#include <cstdint>
#include <string>

#include "app/FrontEnd.h"
#include "app/Log.h"
#include "app/PatchOptions.h"
#include "app/PatchStatus.h"
#include "app/StartUp.h"
#include "meta/PatchPath.h"
#include "meta/WorkList.h"
#include "platform/FileNames.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "workers/PatchFile.h"
#include "workers/WholeFile.h"

namespace {

// The current folder in the system's form, ending with "\". Its letters keep
// their real case: on a case-sensitive file system another case names another
// folder. "" when it cannot be the installation folder (InstallFolderRefusal).
std::string CurrentInstallDir() {
  std::string folder = platform::Fs().CurrentFolder();
  // A refused folder yields "", which the constructor takes as the sign to delete nothing.
  if (!InstallFolderRefusal(folder).empty()) return {};
  // Adds the separator so that file names can be appended directly: "C:\Game" becomes "C:\Game\".
  if (folder.back() != '\\') folder += '\\';
  return folder;
}

}  // namespace

CPatcher::CPatcher() {
  // Lower case: a program path ending in "Launcher.EXE" gives "launcher.exe".
  selfName = platform::AsciiLower(platform::BaseName(platform::Fs().ProgramPath()));
  installDir = CurrentInstallDir();
  // Removes the copy a self-update left beside the program; skipped when the folder was refused.
  if (!installDir.empty()) platform::DeleteFileForced(installDir + selfName + ".tmp");
  // Setting Status().abortTransfers or pausing Status().transferPause then reaches this session's
  // transfers.
  session.SetAbortFlag(&Status().abortTransfers);
  session.SetPause(&Status().transferPause);
}

CPatcher::CPatcher(const std::string& installFolder, const std::string& ownName)
    : installDir(installFolder), selfName(platform::AsciiLower(ownName)) {
  // Either slash counts as a trailing separator: "D:\Game/" is kept as given, while "D:\Game" and
  // "" get a "\".
  if (installDir.empty() || (installDir.back() != '\\' && installDir.back() != '/')) installDir += '\\';
  session.SetAbortFlag(&Status().abortTransfers);
  session.SetPause(&Status().transferPause);
}

void CPatcher::RedrawStatus() {
  if (window) window->RedrawStatus();
}
void CPatcher::RedrawFileBar() {
  if (window) window->RedrawFileBar();
}
void CPatcher::RedrawOverallBar() {
  if (window) window->RedrawOverallBar();
}
void CPatcher::RefreshDirectStart() {
  if (window) window->RefreshDirectStart();
}

void CPatcher::ClearWorkList() { workList.clear(); }

bool CPatcher::FetchPatchPath(std::string url, KHttpSession::Redirects redirects, std::string* why) {
  return ::FetchPatchPath(session, url, redirects, patchHost, patchPath, why);
}

bool CPatcher::Reconnect() { return ::Reconnect(session, patchHost); }

bool CPatcher::IsSelfUpdateNeeded() { return ::IsSelfUpdateNeeded(patchInfo.files, installDir, selfName); }

void CPatcher::BuildWorkList() {
  ::BuildWorkList(patchInfo.files, localFiles, selfName, workList, workBytes, workCount);
}

std::string CPatcher::SelfUpdateCopyPath() const {
  return platform::SiblingPath(installDir + selfName, std::string(platform::kTemporarySuffix) + platform::kTemporarySuffix,
                               sizeof platform::kRecordSuffix - 1);
}

void CPatcher::RemoveLeftovers() {
  DiscardPartial(SelfUpdateCopyPath());
  // Partials and merge temporaries are removed only for files outside the work list, so partials
  // the run continues stay in place.
  RemoveStalePartials(installDir, patchInfo.files, workList);
  RemoveStaleMergeTemporaries(installDir, patchInfo.files, workList);
}

void CPatcher::RegisterWorker(IntThreadControl* worker) { workers.Register(worker); }
void CPatcher::UnregisterWorker(IntThreadControl* worker) { workers.Unregister(worker); }
void CPatcher::PauseAllWorkers() { workers.PauseAll(); }
void CPatcher::ResumeAllWorkers() { workers.ResumeAll(); }
void CPatcher::StopAllWorkers() { workers.StopAll(); }

bool CPatcher::PatchFile(std::string name, KHttpSession& fileSession, ProgressCallback progress, std::string* why) {
  return Patch(name, fileSession, progress, why, nullptr);
}

bool CPatcher::PatchFileInto(CCommitBatch& batch, std::string name, KHttpSession& fileSession,
                             ProgressCallback progress, std::string* why) {
  return Patch(name, fileSession, progress, why, &batch);
}

bool CPatcher::Patch(const std::string& name, KHttpSession& fileSession, const ProgressCallback& progress,
                     std::string* why, CCommitBatch* batch) {
  const PatchFileSource source{workList,        patchInfo.files,          patchInfo.digests,
                               patchPath,       installDir,               StrongDigests(),
                               PatchFingerprintStores(), Deltas(), &localSha256};
  // The session's body-byte counter is read before and after the call, so the difference counts
  // everything this file fetched, including a delta attempt that then fell back.
  const uint64_t before = fileSession.BodyBytesReceived();
  std::string deltaFailure;
  // Counted once the file is in place, which for a file left in batch is when
  // the batch is put in place.
  const auto placed = [this, name](PatchedHow how) {
    // A file marked invalid (an archive found damaged, a merge cut short) was
    // there in its listed form once; so was every file of a release already held.
    const auto local = localFiles.find(name);
    // A file marked invalid counts as damaged only when its recorded size is above zero.
    const bool damaged = local != localFiles.end() && local->second.invalid && local->second.size > 0;
    // Repair outranks the method used: with releaseHeldBefore set, a file patched by delta still
    // counts as repaired.
    if (releaseHeldBefore || damaged) {
      ++repairedFiles;
    } else if (how == PatchedHow::Rebuilt) {
      ++rebuiltFiles;
    } else if (how == PatchedHow::Delta) {
      ++deltaFiles;
    } else {
      ++downloadedFiles;
    }
  };
  // Stays Downloaded unless ::PatchFile reports another method.
  PatchedHow how = PatchedHow::Downloaded;
  const bool patched = ::PatchFile(source, name, fileSession, progress, why, &how, &deltaFailure, batch, placed);
  const uint64_t received = fileSession.BodyBytesReceived() - before;
  fetchedBytes += received;
  if (!deltaFailure.empty()) {
    LogLine("patching: " + name + ": delta " + deltaFailure + "; fetching the whole file");
  }
  if (patched && how == PatchedHow::Delta) {
    const auto listed = workList.find(name);
    const uint64_t size = listed == workList.end() ? 0 : static_cast<uint64_t>(listed->second.size);
    // Saved bytes are the listed size minus what was received, floored at zero: listed 10 MB and
    // received 2 MB adds 8 MB; a file missing from the list adds nothing.
    deltaSavedBytes += size > received ? size - received : 0;
  }
  return patched;
}

std::set<std::string> CPatcher::DeltaBaseNames() const {
  std::set<std::string> names;
  // Deltas() is null without a manifest or on the kept release, and the set is then empty.
  if (const FileDeltaMap* deltas = Deltas()) {
    for (const auto& entry : *deltas) names.insert(entry.first);
  }
  return names;
}

PatchSummary CPatcher::Summary() const {
  PatchSummary summary;
  // Each counter is loaded on its own, so a summary taken while workers run may mix moments.
  summary.downloaded = downloadedFiles.load();
  summary.rebuilt = rebuiltFiles.load();
  summary.repaired = repairedFiles.load();
  summary.delta = deltaFiles.load();
  summary.fetched = fetchedBytes.load();
  summary.deltaSaved = deltaSavedBytes.load();
  return summary;
}

void CPatcher::AttemptFailed(const std::string& name, int32_t attempt, bool givenUp, const std::string& why) {
  // For example "patching: a.dat: attempt 3 failed: timeout (given up)".
  LogLine("patching: " + name + ": attempt " + std::to_string(attempt) + " failed: " + why +
          (givenUp ? " (given up)" : ""));
}

bool CPatcher::IsHeldByAnotherProgram(const std::string& name) {
  return platform::HeldByAnotherProgram(installDir + name);
}
