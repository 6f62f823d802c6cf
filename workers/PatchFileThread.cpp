#include "workers/PatchFileThread.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/LoopbackSettings.h"
#include "platform/System.h"

CPatchFileThread::CPatchFileThread(uint32_t stallMs) : session(stallMs) {}

CPatchFileThread::CPatchFileThread(const KHttpSession::Limits& limits) : session(limits) {}

void CPatchFileThread::OpenSession(const std::string& agent, const std::string& host) {
  OpenSession(agent, host, net::ServerPort());
}

void CPatchFileThread::OpenSession(const std::string& agent, const std::string& host, uint16_t port) {
  if (session.Open(agent)) session.Connect(host, port);
}

void CPatchFileThread::AssignJob(const std::string& name, uint32_t size) {
  jobName = name;
  jobSize = size;
  jobState.store(JobAssigned, std::memory_order_release);
  Wake();
}

void CPatchFileThread::CheckStall() {
  if (session.IsStalled()) session.CloseRequest();
}

uint32_t RetryWaitMs(const RetryWaits& waits, int32_t failures) {
  uint64_t wait = waits.firstMs;
  for (int32_t n = 1; n < failures && wait < waits.longestMs; ++n) wait *= 2;
  return static_cast<uint32_t>(wait < waits.longestMs ? wait : waits.longestMs);
}

bool CPatchFileThread::WaitBeforeRetry(uint32_t milliseconds) {
  // Stop wakes the worker; the abort flag is only stored, so it is looked at
  // between short slices.
  constexpr uint32_t kSliceMs = 20;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (stopRequested.load(std::memory_order_acquire)) return false;
    if (abortFlag && abortFlag->load(std::memory_order_acquire)) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    Park(static_cast<uint32_t>(left.count() < kSliceMs ? left.count() : kSliceMs));
  }
}

void CPatchFileThread::TakeOutcomes(IntPatchTarget& target, const std::vector<CCommitBatch::Outcome>& outcomes) {
  for (const CCommitBatch::Outcome& outcome : outcomes) {
    if (outcome.placed) continue;
    target.AttemptFailed(outcome.name, 1, false, outcome.why);
    redos.push_back({outcome.name, 1});
  }
  if (ownerSignal) ownerSignal->Notify();
}

void CPatchFileThread::CommitBatch(IntPatchTarget& target) { TakeOutcomes(target, batch.Commit()); }

void CPatchFileThread::CountUnplaced() {
  unplacedName = !redos.empty() ? redos.front().name : !batch.Empty() ? batch.FirstName() : std::string();
  unplaced.store(static_cast<int32_t>(redos.size() + batch.Count()), std::memory_order_release);
}

void CPatchFileThread::Run() {
  int32_t state = jobState.load(std::memory_order_acquire);
  int32_t failures = 0;  // in a row at the assigned job
  int32_t heldFailures = 0;
  for (;;) {
    // The stop flag first: a stopped worker never stays parked.
    if (stopRequested.load(std::memory_order_acquire) || failed.load(std::memory_order_acquire)) {
      break;
    }
    const bool redoing = !redos.empty();
    if (state == JobDone && !redoing && batch.Empty()) break;
    IntPatchTarget* target = patcher.load(std::memory_order_acquire);
    if (paused.load(std::memory_order_acquire) || !target) {
      Park(kWorkerParkMs);
      state = jobState.load(std::memory_order_acquire);
      continue;
    }
    // A commit whose flushes have ended is renamed in place at once; a file
    // it could not place is attempted again first.
    if (batch.Committing() && batch.Flushed()) {
      TakeOutcomes(*target, batch.FinishCommit());
      continue;
    }
    if (!redoing && state != JobAssigned) {
      // Nothing to attempt: the batch goes in place once no job follows, or
      // once it has waited long enough.
      if (state == JobDone || batch.Due(platform::TickCount())) {
        CommitBatch(*target);
      } else {
        Park(kWorkerParkMs);
      }
      state = jobState.load(std::memory_order_acquire);
      continue;
    }
    // A file of the batch that was not put in place comes first, on its own.
    const std::string name = redoing ? redos.front().name : jobName;
    int32_t& failuresHere = redoing ? redos.front().failures : failures;
    const ProgressCallback progress = [this](float x) {
      if (x > jobFraction.load(std::memory_order_relaxed)) {
        jobFraction.store(x, std::memory_order_relaxed);
      }
      return fileCallback ? fileCallback(x) : true;
    };
    std::string why;
    const bool patched = batching && !redoing ? target->PatchFileInto(batch, name, session, progress, &why)
                                              : target->PatchFile(name, session, progress, &why);
    jobFraction.store(0.0f, std::memory_order_relaxed);
    if (patched) {
      // A file attempted again was counted when it first went into the batch.
      if (!redoing) doneBytes.fetch_add(jobSize, std::memory_order_relaxed);
      heldFailures = 0;
      if (redoing) {
        redos.pop_front();
      } else {
        failures = 0;
        jobState.store(JobIdle, std::memory_order_release);
      }
      if (ownerSignal) ownerSignal->Notify();
      // The batch is flushed while the next file comes.
      if (batch.Due(platform::TickCount())) TakeOutcomes(*target, batch.StartCommit());
    } else {
      const bool stopping = stopRequested.load(std::memory_order_acquire);
      heldFailures = !stopping && target->IsHeldByAnotherProgram(name) ? heldFailures + 1 : 0;
      const bool held = heldFailures >= kHeldFileAttempts;
      ++failuresHere;
      const bool givingUp = held || failuresHere >= kPatchFileAttempts;
      if (heldFailures > 0) why += "; the file is held by another program";
      if (!stopping) target->AttemptFailed(name, failuresHere, givingUp, why);
      if (givingUp) {
        heldByAnotherProgram.store(held, std::memory_order_relaxed);
        failed.store(true, std::memory_order_release);
        failedName = name;
        failedReason = why;
        jobState.store(JobDone, std::memory_order_release);
        target->StopAllWorkers();
      } else {
        // A stop ends the wait, and the loop's first test then ends the worker.
        WaitBeforeRetry(RetryWaitMs(retryWaits, failuresHere));
      }
    }
    state = jobState.load(std::memory_order_acquire);
  }
  // Stopped, or given up: what waits in the batch is complete and checked, and
  // goes in place if it can; what does not stays for the next run.
  if (IntPatchTarget* target = patcher.load(std::memory_order_acquire); target && !batch.Empty()) {
    CommitBatch(*target);
  }
  CountUnplaced();
}
