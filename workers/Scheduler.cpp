#include "workers/Scheduler.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "archive/FileFingerprint.h"
#include "net/TransferMeter.h"
#include "platform/System.h"
#include "workers/PatchFileThread.h"
#include "workers/ThreadControl.h"
#include "workers/WorkerRegistry.h"

namespace {

constexpr size_t kMessageCharacters = 255;

}  // namespace

std::wstring PatchStatusLine(const std::vector<std::string>& currentNames) {
  std::wstring line = L"FILE : ";
  for (const std::string& name : currentNames) {
    if (name.empty()) continue;
    line += platform::NarrowToWide(name);
    line += L'/';
  }
  return line;
}

std::wstring HeldFileLine(const std::string& heldName) {
  std::wstring line = platform::NarrowToWide(heldName) + L" is in use by another program";
  if (line.size() > kMessageCharacters) line.resize(kMessageCharacters);
  return line;
}

std::wstring PatchFailureLine(const std::string& failedName) {
  std::wstring line = platform::NarrowToWide(failedName) + L" Unable to download patch file";
  if (line.size() > kMessageCharacters) line.resize(kMessageCharacters);
  return line;
}

bool DownloadPatchFiles(const PatchRun& run, int32_t workerCount, const ProgressCallback& overall,
                        const ProgressCallback& file, std::string* why) {
  // Declared before the workers: they notify it until their threads are joined.
  CWakeSignal wakeup;
  std::vector<std::unique_ptr<CPatchFileThread>> workers;
  for (int32_t i = 0; i < workerCount; ++i) {
    workers.push_back(run.makeWorker ? run.makeWorker() : std::make_unique<CPatchFileThread>());
  }

  // The work list's keys, in byte order, are the jobs in the order they are
  // handed out (no copy of them is made: a list may hold 100,000 names).
  const FingerprintMap& jobs = run.workList;
  auto nextJob = jobs.begin();
  const auto jobSize = [](const FingerprintMap::value_type& job) { return static_cast<uint32_t>(job.second.size); };

  for (size_t i = 0; i < workers.size(); ++i) {
    CPatchFileThread* worker = workers[i].get();
    if (!worker) continue;
    if (i == 0) worker->fileCallback = file;
    worker->batching = true;
    worker->patcher.store(&run.target, std::memory_order_release);
    worker->ownerSignal = &wakeup;
    worker->session.SetAbortFlag(run.abortTransfers);
    worker->abortFlag = run.abortTransfers;
    worker->session.SetMeter(run.meter);
    worker->session.SetPause(run.pause);
    worker->OpenSession("OSTREND_PATCHER", run.patchHost);
    worker->Start();
    run.registry.Register(worker);
  }
  // A worker whose thread could not be created reads running 0 from the start.
  bool anyStarted = false;
  std::string startFailure = "a worker could not be made";
  for (const auto& worker : workers) {
    anyStarted = anyStarted || (worker && worker->running.load());
    if (worker && !worker->startFailure.empty()) startFailure = worker->startFailure;
  }

  uint64_t total = 0;
  for (const auto& job : jobs) total += jobSize(job);
  if (overall) overall(0.0f);
  std::vector<std::string> currentNames(workers.size());
  std::vector<uint32_t> currentSizes(workers.size());
  uint64_t lastSum = 0;
  uint64_t lastFlow = 0;
  uint64_t lastPlanned = total;
  if (run.meter) run.meter->Reset(platform::TickCount());
  run.view.ShowTransfer(0, total, platform::TickCount());
  bool failure = false;
  bool held = false;
  std::string failedName;
  std::string failedReason;

  for (bool allDone = false; !allDone;) {
    allDone = true;
    bool changed = false;
    uint64_t sum = 0;
    double underWay = 0.0;
    for (size_t i = 0; i < workers.size(); ++i) {
      CPatchFileThread* worker = workers[i].get();
      if (!worker) continue;
      // Read before a job is handed out: a job handed out in this pass, and
      // finished at once, shows in the next pass, so that every finished job
      // is shown on its own.
      sum += worker->doneBytes.load(std::memory_order_relaxed);
      if (worker->running.load(std::memory_order_acquire)) {
        allDone = false;
        switch (worker->jobState.load(std::memory_order_acquire)) {
          case JobIdle:
            if (nextJob == jobs.end()) {
              worker->jobState.store(JobDone, std::memory_order_release);
              currentNames[i].clear();
            } else {
              currentNames[i] = nextJob->first;
              currentSizes[i] = jobSize(*nextJob);
              worker->AssignJob(nextJob->first, jobSize(*nextJob));
              ++nextJob;
            }
            changed = true;
            break;
          case JobAssigned:
            worker->CheckStall();
            break;
          default:
            break;
        }
      } else if (worker->failed.load(std::memory_order_acquire)) {
        failure = true;
        if (failedName != worker->failedName) failedName = worker->failedName;
        if (failedReason != worker->failedReason) failedReason = worker->failedReason;
        held = worker->heldByAnotherProgram.load(std::memory_order_relaxed);
      }
      if (!currentNames[i].empty()) {
        underWay += static_cast<double>(worker->jobFraction.load(std::memory_order_relaxed)) * currentSizes[i];
      }
    }
    if (changed) run.view.ShowStatusLine(PatchStatusLine(currentNames));
    // A job that just ended may be counted neither as under way nor as done for
    // a moment, and a failed attempt starts its file again: the figure shown
    // only grows.
    if (run.meter) {
      const uint64_t planned = total - std::min(total, run.meter->notFetched.load(std::memory_order_relaxed));
      const uint32_t at = run.meter->lastArrivalMs.load(std::memory_order_relaxed);
      const uint64_t flow = std::max(lastFlow, std::min(planned, run.meter->received.load(std::memory_order_relaxed)));
      if (flow != lastFlow || planned != lastPlanned) {
        lastFlow = flow;
        lastPlanned = planned;
        run.view.ShowTransfer(flow, planned, at);
      }
    } else {
      const uint64_t flow = std::min(total, sum + static_cast<uint64_t>(underWay));
      if (flow > lastFlow) {
        lastFlow = flow;
        run.view.ShowTransfer(flow, total, platform::TickCount());
      }
    }
    if (sum != lastSum) {
      lastSum = sum;
      if (overall) overall(static_cast<float>(sum) / static_cast<float>(total));
    }
    // Woken early when a worker finishes a job or ends; otherwise the next pass
    // comes after the poll interval (the watchdog and a cancel need no wake-up).
    if (!allDone) wakeup.Wait(kOwnerPollMs);
  }

  // A job is finished once its worker set it back to JobIdle; a worker that
  // ended (stopped) with its job still assigned left it unfinished.
  bool unfinished = nextJob != jobs.end() || (workerCount > 0 && !anyStarted);
  std::string unfinishedName = nextJob != jobs.end() ? nextJob->first : std::string();
  for (const auto& worker : workers) {
    if (worker && worker->jobState.load(std::memory_order_acquire) == JobAssigned) {
      unfinished = true;
      unfinishedName = worker->jobName;
    }
    // A file finished but not put in place (its worker stopped first).
    if (worker && worker->unplaced.load(std::memory_order_acquire) > 0) {
      unfinished = true;
      unfinishedName = worker->unplacedName;
    }
  }
  for (const auto& worker : workers) run.registry.Unregister(worker.get());
  workers.clear();

  if (failure) {
    if (why) *why = failedName + ": given up: " + failedReason;
    if (held) {
      run.view.ShowFailure(HeldFileLine(failedName), kHeldFileLine2);
    } else {
      run.view.ShowFailure(PatchFailureLine(failedName), kPatchFailureLine2);
    }
    return false;
  }
  if (run.cancelRequested.load() != 0) return false;
  // Work left undone without a cancel (no worker could start, or workers were
  // stopped) is a failure the player is told about, like a file given up on.
  if (unfinished && !unfinishedName.empty()) run.view.ShowFailure(PatchFailureLine(unfinishedName), kPatchFailureLine2);
  if (unfinished && why) {
    *why = !anyStarted && workerCount > 0 ? "no patch-file worker could be started: " + startFailure
                                          : unfinishedName + " was left unpatched: the workers were stopped";
  }
  return !unfinished;
}
