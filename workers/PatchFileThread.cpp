#include "workers/PatchFileThread.h"

#include <functional>
#include <string>

#include "net/LoopbackSettings.h"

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

void CPatchFileThread::Run() {
  int32_t state = jobState.load(std::memory_order_acquire);
  int32_t failures = 0;
  int32_t heldFailures = 0;
  while (state != JobDone) {
    // The stop flag first: a stopped worker never stays parked.
    if (stopRequested.load(std::memory_order_acquire) || failed.load(std::memory_order_acquire)) {
      break;
    }
    IntPatchTarget* target = patcher.load(std::memory_order_acquire);
    if (paused.load(std::memory_order_acquire) || state != JobAssigned || !target) {
      Park(kWorkerParkMs);
      state = jobState.load(std::memory_order_acquire);
      continue;
    }
    const ProgressCallback progress = [this](float x) {
      if (x > jobFraction.load(std::memory_order_relaxed)) {
        jobFraction.store(x, std::memory_order_relaxed);
      }
      return fileCallback ? fileCallback(x) : true;
    };
    std::string why;
    const bool patched = target->PatchFile(jobName, session, progress, &why);
    jobFraction.store(0.0f, std::memory_order_relaxed);
    if (patched) {
      doneBytes.fetch_add(jobSize, std::memory_order_relaxed);
      failures = 0;
      heldFailures = 0;
      jobState.store(JobIdle, std::memory_order_release);
      if (ownerSignal) ownerSignal->Notify();
    } else {
      const bool stopping = stopRequested.load(std::memory_order_acquire);
      heldFailures = !stopping && target->IsHeldByAnotherProgram(jobName) ? heldFailures + 1 : 0;
      const bool held = heldFailures >= kHeldFileAttempts;
      ++failures;
      const bool givingUp = held || failures >= kPatchFileAttempts;
      if (heldFailures > 0) why += "; the file is held by another program";
      if (!stopping) target->AttemptFailed(jobName, failures, givingUp, why);
      if (givingUp) {
        heldByAnotherProgram.store(held, std::memory_order_relaxed);
        failed.store(true, std::memory_order_release);
        failedName = jobName;
        failedReason = why;
        jobState.store(JobDone, std::memory_order_release);
        target->StopAllWorkers();
      } else {
        // A stop ends the wait, and the loop's first test then ends the worker.
        WaitBeforeRetry(RetryWaitMs(retryWaits, failures));
      }
    }
    state = jobState.load(std::memory_order_acquire);
  }
}
