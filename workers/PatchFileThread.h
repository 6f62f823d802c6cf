// CPatchFileThread: brings work-list files up to date one at a time on its own
// thread and its own HTTP session, as the scheduler hands them out.
//
// The scheduler assigns a job (AssignJob) only while jobState is JobIdle; the
// worker sets it back to JobIdle when the file is patched. A job that fails is
// retried after a wait that grows with each failure (RetryWaits); after the
// 11th failed attempt in a row the worker gives up:
// it sets failed and failedName, sets jobState to JobDone and stops every
// registered worker. It gives up after kHeldFileAttempts failures in a row,
// setting heldByAnotherProgram too, when the file is held by another program
// (the running game): no further attempt could replace it. JobDone is final:
// the worker ends when it sees it.
// The unit of work for Pause and Stop is one attempt at one job.
//
// A worker that batches (batching, set before Start) may report a job done
// (JobIdle) and count it in doneBytes while its file waits, complete and
// checked, in the worker's batch; the worker puts the batch in place when it
// is due (its flushes run while the worker takes its next file; the renames
// follow on the worker's thread once they end), when it is told to finish
// (JobDone) and when it is stopped. A file
// of the batch that cannot be put in place is attempted again, at once and on
// its own, before any further job (its bytes are not counted again); giving
// up on it ends the worker as giving up on a job does.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "net/HttpSession.h"
#include "net/LoopbackSettings.h"
#include "workers/CommitBatch.h"
#include "workers/ThreadControl.h"

// What a patch-file worker works for: one attempt at one work-list file, and
// stopping every registered worker when the worker gives up. Called on the
// worker's thread; the program's patch object implements it.
class IntPatchTarget {
 public:
  virtual ~IntPatchTarget() = default;
  // One attempt; after a failed one *why says why, in words for the log.
  virtual bool PatchFile(std::string name, KHttpSession& fileSession, ProgressCallback progress,
                         std::string* why) = 0;
  // One attempt that may leave its file complete and checked in batch, to be
  // put in place with others (workers/CommitBatch.h) instead of at once; a
  // target that does not batch puts every file in place itself.
  virtual bool PatchFileInto(CCommitBatch& /*batch*/, std::string name, KHttpSession& fileSession,
                             ProgressCallback progress, std::string* why) {
    return PatchFile(std::move(name), fileSession, std::move(progress), why);
  }
  virtual void StopAllWorkers() = 0;
  // Whether the named work-list file is held by another program so that it
  // cannot be replaced; asked after a failed attempt.
  virtual bool IsHeldByAnotherProgram(const std::string& /*name*/) { return false; }
  // Hears of every failed attempt that was not ended by a stop: the file, the
  // attempt's number among the failures in a row at it (from 1), whether the
  // worker gives up on the file with it, and why it failed.
  virtual void AttemptFailed(const std::string& /*name*/, int32_t /*attempt*/, bool /*givenUp*/,
                             const std::string& /*why*/) {}
};

enum JobState : int32_t { JobIdle = 0, JobAssigned = 1, JobDone = 2 };

// Attempts at one job before the worker gives up.
inline constexpr int32_t kPatchFileAttempts = 11;
// Failed attempts in a row at a file that another program holds before the
// worker gives up on it: a moment's hold (a virus scanner reading the file)
// passes within them; the running game's does not.
inline constexpr int32_t kHeldFileAttempts = 3;

// The waits between attempts at one job: the first after one failure, doubling
// after each further failure up to the longest, so that the attempts outlast a
// server that is away for half a minute.
// A test build may shorten both (net/LoopbackSettings.h: "retry", "retrymax").
struct RetryWaits {
  uint32_t firstMs = net::ShortenedWaitMs("retry", 128);
  uint32_t longestMs = net::ShortenedWaitMs("retrymax", 6000);
};
// How long to wait after the given number of failures in a row (from 1).
uint32_t RetryWaitMs(const RetryWaits& waits, int32_t failures);

class CPatchFileThread : public IntThreadControl {
 public:
  // stallMs: how long a ranged read may wait for data before CheckStall ends it.
  explicit CPatchFileThread(uint32_t stallMs = 60000);
  // A session with these bounds (tests shorten them).
  explicit CPatchFileThread(const KHttpSession::Limits& limits);

  // Opens the session with agent and, only when that succeeds, connects it to
  // host on the configured HTTP port.
  void OpenSession(const std::string& agent, const std::string& host);
  void OpenSession(const std::string& agent, const std::string& host, uint16_t port);
  // Publishes the job: name and size first, then jobState JobAssigned (release).
  void AssignJob(const std::string& name, uint32_t size);
  // From the scheduler's thread while a job is assigned: ends a ranged read that
  // has waited too long for data, so that the attempt fails and is retried.
  void CheckStall();

  // Waits up to milliseconds before the next attempt; ends at once when the
  // worker is stopped and, checked every few milliseconds, when the transfers
  // are aborted. False when it ended early for either reason.
  bool WaitBeforeRetry(uint32_t milliseconds);

  std::atomic<bool> failed{false};
  // Set with failed when the file was held by another program.
  std::atomic<bool> heldByAnotherProgram{false};
  std::atomic<int32_t> jobState{JobIdle};
  // Written by the worker before it clears running; read only after that.
  std::string failedName;
  // Why the last attempt at failedName failed; written and read like it.
  std::string failedReason;
  // Sum of jobSize over the jobs this worker finished (placed, or waiting in its batch).
  std::atomic<uint64_t> doneBytes{0};
  // How far the current job has come (0..1, never going back within a job), as
  // its transfers report it; 0 again when the job ends.
  std::atomic<float> jobFraction{0.0f};
  // Null keeps the worker idle.
  std::atomic<IntPatchTarget*> patcher{nullptr};
  KHttpSession session;
  // Written by AssignJob before jobState is published.
  std::string jobName;
  uint32_t jobSize = 0;
  // Passed to every PatchFile call; may be null.
  ProgressCallback fileCallback;
  // The waits between failed attempts; set before Start.
  RetryWaits retryWaits;
  // The run's abort flag (also given to the session); ends a wait between
  // attempts. May be null; set before Start.
  const std::atomic<bool>* abortFlag = nullptr;
  // Whether finished files wait in a batch (see above); set before Start.
  bool batching = false;
  // Files this worker took on and has not put in place (in its batch, or to
  // be attempted again); written by the worker, read once it has ended, with
  // the name of one of them.
  std::atomic<int32_t> unplaced{0};
  std::string unplacedName;

 protected:
  // Patches each assigned job, retrying failed attempts, until JobDone or a
  // stop; notifies ownerSignal when a job ends (done or given up).
  void Run() override;

 private:
  // A file of the batch that was not put in place, and its failed attempts.
  struct Redo {
    std::string name;
    int32_t failures = 0;
  };
  // A redo and a failed attempt for each file of a commit that was not placed.
  void TakeOutcomes(IntPatchTarget& target, const std::vector<CCommitBatch::Outcome>& outcomes);
  // Puts the batch in place and waits for it, a commit under way first.
  void CommitBatch(IntPatchTarget& target);
  // unplaced and unplacedName from the batch and the redos.
  void CountUnplaced();

  CCommitBatch batch;         // worker thread only
  std::deque<Redo> redos;     // worker thread only
};
