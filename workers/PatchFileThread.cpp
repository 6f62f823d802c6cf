#include "workers/PatchFileThread.h"

#include <functional>
#include <string>

#include "net/LoopbackSettings.h"

CPatchFileThread::CPatchFileThread(uint32_t stallMs) : session(stallMs) {}

CPatchFileThread::CPatchFileThread(const KHttpSession::Limits& limits) : session(limits) {}

void CPatchFileThread::Start() { CreateThread(&CPatchFileThread::Routine); }

void CPatchFileThread::Pause() { paused.store(1, std::memory_order_release); }

void CPatchFileThread::Resume() {
  paused.store(0, std::memory_order_release);
  jobSignal.Notify();
}

void CPatchFileThread::Stop() {
  stopRequested.store(1, std::memory_order_release);
  paused.store(1, std::memory_order_release);
  jobSignal.Notify();
}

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
  jobSignal.Notify();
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
  // Stop notifies jobSignal; the abort flag is only stored, so it is looked at
  // between short slices.
  constexpr uint32_t kSliceMs = 20;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (stopRequested.load(std::memory_order_acquire)) return false;
    if (abortFlag && abortFlag->load(std::memory_order_acquire)) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    jobSignal.Wait(static_cast<uint32_t>(left.count() < kSliceMs ? left.count() : kSliceMs));
  }
}

uint32_t CPatchFileThread::Routine(void* argument) {
  auto* worker = static_cast<CPatchFileThread*>(argument);
  if (!worker) return 0;
  int32_t state = worker->jobState.load(std::memory_order_acquire);
  int32_t failures = 0;
  int32_t heldFailures = 0;
  while (state != JobDone) {
    // The stop flag first: a stopped worker never stays parked.
    if (worker->stopRequested.load(std::memory_order_acquire) || worker->failed.load(std::memory_order_acquire)) {
      break;
    }
    IntPatchTarget* patcher = worker->patcher.load(std::memory_order_acquire);
    if (worker->paused.load(std::memory_order_acquire) || state != JobAssigned || !patcher) {
      worker->jobSignal.Wait(kWorkerParkMs);
      state = worker->jobState.load(std::memory_order_acquire);
      continue;
    }
    const ProgressCallback progress = [worker](float x) {
      if (x > worker->jobFraction.load(std::memory_order_relaxed)) {
        worker->jobFraction.store(x, std::memory_order_relaxed);
      }
      return worker->fileCallback ? worker->fileCallback(x) : true;
    };
    std::string why;
    const bool patched = patcher->PatchFile(worker->jobName, worker->session, progress, &why);
    worker->jobFraction.store(0.0f, std::memory_order_relaxed);
    if (patched) {
      worker->doneBytes.fetch_add(worker->jobSize, std::memory_order_relaxed);
      failures = 0;
      heldFailures = 0;
      worker->jobState.store(JobIdle, std::memory_order_release);
      if (worker->ownerSignal) worker->ownerSignal->Notify();
    } else {
      const bool stopping = worker->stopRequested.load(std::memory_order_acquire) != 0;
      heldFailures = !stopping && patcher->IsHeldByAnotherProgram(worker->jobName) ? heldFailures + 1 : 0;
      const bool held = heldFailures >= kHeldFileAttempts;
      ++failures;
      const bool givingUp = held || failures >= kPatchFileAttempts;
      if (heldFailures > 0) why += "; the file is held by another program";
      if (!stopping) patcher->AttemptFailed(worker->jobName, failures, givingUp, why);
      if (givingUp) {
        worker->heldByAnotherProgram.store(held ? 1 : 0, std::memory_order_relaxed);
        worker->failed.store(1, std::memory_order_release);
        worker->failedName = worker->jobName;
        worker->failedReason = why;
        worker->jobState.store(JobDone, std::memory_order_release);
        patcher->StopAllWorkers();
      } else {
        // A stop ends the wait, and the loop's first test then ends the worker.
        worker->WaitBeforeRetry(RetryWaitMs(worker->retryWaits, failures));
      }
    }
    state = worker->jobState.load(std::memory_order_acquire);
  }
  // The owner destroys the worker (joining this thread) only after it has seen
  // running at 0, so its signal is still there for the last notification.
  CWakeSignal* owner = worker->ownerSignal;
  worker->running.store(0, std::memory_order_release);
  if (owner) owner->Notify();
  return 0;
}
