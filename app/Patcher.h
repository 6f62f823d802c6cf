// CPatcher: the one process-wide patch object: the state of a patch run and the
// operations on it. The operations that belong to a lower layer are that
// layer's free functions (meta/PatchPath.h, meta/WorkList.h, workers/); the
// members here hand them this object's fields.
#pragma once
#include <atomic>
#include <cstdint>
#include <set>
#include <string>

#include "app/KeptRelease.h"
#include "app/Procedure.h"
#include "archive/FileDelta.h"
#include "archive/FileFingerprint.h"
#include "archive/StrongDigest.h"
#include "meta/Manifest.h"
#include "meta/PatchInfo.h"
#include "net/HttpSession.h"
#include "workers/PatchFileThread.h"
#include "workers/ThreadControl.h"
#include "workers/WorkerRegistry.h"

class IntFrontEnd;
class IntThreadControl;

class CPatcher : public IntPatchTarget {
 public:
  // Takes selfName from the program's own path and installDir from the current
  // folder, and deletes a patcher copy left behind by a self-update. installDir
  // stays empty, and nothing is deleted, when the current folder cannot be the
  // installation folder (InstallFolderRefusal); the program must not go on.
  // Both constructors give the session Status().abortTransfers as its abort flag.
  CPatcher();
  // For tests: the given installation folder (a trailing "\" is added when
  // missing) and own file name; nothing is deleted.
  CPatcher(const std::string& installFolder, const std::string& ownName);
  CPatcher(const CPatcher&) = delete;
  CPatcher& operator=(const CPatcher&) = delete;

  // Redraw requests: forwarded to the front end; nothing while window is null.
  void RedrawStatus();
  void RedrawFileBar();
  void RedrawOverallBar();
  void RefreshDirectStart();
  // Removes every entry of workList; workBytes and workCount keep their values.
  void ClearWorkList();

  // The patch-path file, on session (meta/PatchPath.h); *why (optional)
  // says why it failed.
  bool FetchPatchPath(std::string url, KHttpSession::Redirects redirects, std::string* why = nullptr);
  bool Reconnect();
  // The work list from patchInfo and localFiles (meta/WorkList.h).
  bool IsSelfUpdateNeeded();
  void BuildWorkList();
  // Removes what killed or cancelled runs left that this run will not
  // continue: the self-update's copy, the partials of files that are not in
  // the work list and the merges' temporary files of archives that are not in
  // it (workers/WholeFile.h).
  void RemoveLeftovers();
  // The worker registry.
  void RegisterWorker(IntThreadControl* worker);
  void UnregisterWorker(IntThreadControl* worker);
  void PauseAllWorkers();
  void ResumeAllWorkers();
  void StopAllWorkers() override;
  // Patching one work-list file (workers/PatchFile.h), put in place at once
  // or left in batch.
  bool PatchFile(std::string name, KHttpSession& fileSession, ProgressCallback progress, std::string* why) override;
  bool PatchFileInto(CCommitBatch& batch, std::string name, KHttpSession& fileSession, ProgressCallback progress,
                     std::string* why) override;
  bool IsHeldByAnotherProgram(const std::string& name) override;
  // Logs the failed attempt with its reason.
  void AttemptFailed(const std::string& name, int32_t attempt, bool givenUp, const std::string& why) override;
  // Self-update, restart and launch. The new patcher is downloaded to
  // SelfUpdateCopyPath(), "<patcher>.tmp.tmp" beside the running one.
  // SelfUpdate's *why (optional) says why it failed, or why the new copy,
  // complete, could not be put in place (the result is then true).
  std::string SelfUpdateCopyPath() const;
  bool SelfUpdate(ProgressCallback progress, std::string* why = nullptr);
  bool LaunchClient(std::string clientPath, std::string arguments);
  bool RestartPatcher(std::string commandLine);
  // After the run has ended (the front end gone, the procedure's thread
  // joined): the new patcher that RestartPatcher named takes this process's
  // place; where that cannot be done it is started as a process of its own.
  // True when there was nothing to restart or one of the two worked.
  bool FinishRestart();

  IntFrontEnd* window = nullptr;
  KHttpSession session;
  std::string patchHost;
  std::string patchPath;    // begins and ends with "/"
  std::string installDir;   // ends with "\"; empty only when refused
  std::string selfName;     // lower case
  PatchInfo patchInfo;
  // The release manifest that came with patchInfo; present = false without one.
  ReleaseManifest manifest;
  // The signed bytes of both, which the installation keeps once the release
  // is installed (app/KeptRelease.h); nothing without a manifest.
  CStagedRelease stagedRelease;
  // The server offers a release older than the accepted one: patchInfo and
  // manifest are the installation's kept release, which it must match as it
  // is (nothing is downloaded from that server).
  bool onKeptRelease = false;
  // The digests every written file must match: null when the release has no manifest.
  const StrongDigestMap* StrongDigests() const { return manifest.present ? &manifest.digests : nullptr; }
  FingerprintMap localFiles;
  // The SHA-256 of the local files whose deltas the verified manifest lists,
  // computed while they were fingerprinted.
  StrongDigestMap localSha256;
  // The names the comparison hashes (those with deltas), and the deltas
  // PatchFile may use: none without a verified manifest, or on the kept release.
  std::set<std::string> DeltaBaseNames() const;
  const FileDeltaMap* Deltas() const { return manifest.present && !onKeptRelease ? &manifest.deltas : nullptr; }
  FingerprintMap workList;
  uint64_t workBytes = 0;
  int32_t workCount = 0;
  std::atomic<bool> cancelRequested{false};
  // The installation had accepted this very release before this run (its
  // manifest's serial): every file it patches is a repair. Set with the patch info.
  bool releaseHeldBefore = false;
  // What PatchFile did so far, as the workers counted it.
  PatchSummary Summary() const;
  // The new patcher that RestartPatcher named (empty: none).
  const std::string& RestartProgram() const { return restartProgram; }
  CWorkerRegistry workers;

 private:
  // Counted by the workers in PatchFile.
  std::atomic<int32_t> downloadedFiles{0}, rebuiltFiles{0}, repairedFiles{0}, deltaFiles{0};
  std::atomic<uint64_t> fetchedBytes{0}, deltaSavedBytes{0};
  // Set by RestartPatcher (procedure thread), read by FinishRestart once that
  // thread is joined: the new patcher's file and its arguments.
  std::string restartProgram;
  std::string restartArguments;
  // PatchFile and PatchFileInto: batch null puts the file in place at once.
  bool Patch(const std::string& name, KHttpSession& fileSession, const ProgressCallback& progress, std::string* why,
             CCommitBatch* batch);
};

// The one instance.
CPatcher& Patcher();
