// The worker base and the worker registry.
#include <cstdint>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/System.h"
#include "workers/ThreadControl.h"
#include "workers/WorkerRegistry.h"

namespace {

// Records the control calls it gets; never starts a thread.
class CRecordingWorker : public IntThreadControl {
 public:
  CRecordingWorker(std::string name, std::vector<std::string>* log) : name(std::move(name)), log(log) {}
  void Start() override { log->push_back(name + ":Start"); }
  void Pause() override { log->push_back(name + ":Pause"); }
  void Resume() override { log->push_back(name + ":Resume"); }
  void Stop() override { log->push_back(name + ":Stop"); }

 private:
  std::string name;
  std::vector<std::string>* log;
};

// Counts how often its routine runs; the routine waits until stopped.
class CCountingWorker : public IntThreadControl {
 public:
  std::atomic<int> runs{0};

 protected:
  void Run() override {
    runs.fetch_add(1);
    while (!stopRequested.load(std::memory_order_acquire)) Park(kWorkerParkMs);
  }
};

bool WaitUntilEnded(const IntThreadControl& worker) {
  for (int waited = 0; waited < 5000; waited += 2) {
    if (!worker.running.load(std::memory_order_acquire)) return true;
    platform::SleepMs(2);
  }
  return false;
}

TEST(WorkerRegistry, KeepsOneEntryPerWorkerInOrderAndIgnoresNull) {
  std::vector<std::string> log;
  CRecordingWorker a("a", &log), b("b", &log), c("c", &log);
  CWorkerRegistry registry;

  registry.StopAll();  // empty registry
  registry.Register(&a);
  registry.Register(nullptr);
  registry.Register(&b);
  registry.Register(&a);
  registry.Register(&c);
  EXPECT_EQ(registry.Workers(), (std::vector<IntThreadControl*>{&a, &b, &c}));

  registry.Unregister(nullptr);
  registry.Unregister(&b);
  registry.Unregister(&b);  // no longer registered
  EXPECT_EQ(registry.Workers(), (std::vector<IntThreadControl*>{&a, &c}));

  registry.PauseAll();
  registry.ResumeAll();
  registry.StopAll();
  EXPECT_EQ(log, (std::vector<std::string>{"a:Pause", "c:Pause", "a:Resume", "c:Resume", "a:Stop", "c:Stop"}));
}

TEST(WorkerBase, StartCreatesOneThreadHoweverOftenCalled) {
  CCountingWorker worker;
  EXPECT_FALSE(worker.running.load());
  worker.Start();
  EXPECT_TRUE(worker.running.load());
  const std::thread::id first = worker.thread.get_id();
  worker.Start();
  EXPECT_EQ(worker.thread.get_id(), first);

  worker.Stop();
  ASSERT_TRUE(WaitUntilEnded(worker));
  worker.Start();  // after the end too: the thread was created once
  EXPECT_FALSE(worker.running.load());
  EXPECT_EQ(worker.runs.load(), 1);
}

TEST(WorkerBase, ARoutineThatEndsAtOnceLeavesRunningClear) {
  // A worker stopped before Start ends at its first check; its clearing of
  // running must not be overwritten by Start.
  for (int round = 0; round < 500; ++round) {
    CCountingWorker worker;
    worker.Stop();
    worker.Start();
    ASSERT_TRUE(WaitUntilEnded(worker)) << "round " << round;
  }
}

}  // namespace
