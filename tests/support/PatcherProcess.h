// One run of a program (the patcher, or a shell that starts it) as a child
// process in a folder of the test's choosing, with an environment of its own:
// standard input from /dev/null, standard output and error into one pipe that
// stays open as long as any program it started runs (or, on request, a
// pseudo-terminal of its own). Every read waits at most giveUpMs for output.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class CPatcherProcess {
 public:
  struct Options {
    std::vector<std::string> args;
    // The child's standard streams and controlling terminal are a
    // pseudo-terminal (Type() writes to it) instead of /dev/null and a pipe.
    bool onTerminal = false;
    // The terminal's size in characters (onTerminal only); 0 leaves it unset.
    unsigned short columns = 0, rows = 0;
    // A thread reads the output as it comes (needed while the test waits on
    // something else, e.g. WaitStopped()); else it is read by the waits.
    bool readInBackground = false;
    // Guards against a hung child, not a measure of anything.
    int giveUpMs = 60000;
    // When no output comes within giveUpMs: a test failure and SIGKILL for the
    // child; without it the reading just stops.
    bool failOnGiveUp = true;
  };

  CPatcherProcess(const std::string& program, const std::string& folder, const std::vector<std::string>& environment,
                  const Options& options);
  ~CPatcherProcess();
  CPatcherProcess(const CPatcherProcess&) = delete;
  CPatcherProcess& operator=(const CPatcherProcess&) = delete;

  // Waits until the output holds text after position from, or ends; the
  // position just after text, or npos.
  size_t WaitForOutput(const std::string& text, size_t from = 0);
  // Keys typed on the terminal (onTerminal only).
  void Type(const std::string& keys);
  void Signal(int sig);
  // SIGKILL, then the child is reaped.
  void Kill();
  // Waits until the program has stopped itself; false when it ended or the
  // wait ran out.
  bool WaitStopped();
  // Reads everything (until every program holding the output has ended) and
  // returns the child's exit status (-1 when it did not exit normally).
  int Finish();
  std::string Output() const;
  // From the start to the end of Finish().
  long long TookMs() const { return took; }
  // The child's process id while it runs.
  pid_t Pid() const { return pid; }

 private:
  bool ReadSome();

  Options options;
  pid_t pid = -1;
  int readEnd = -1;
  std::thread reader;
  std::atomic<bool> readerDone{false};
  mutable std::mutex lock;
  std::string output;
  std::chrono::steady_clock::time_point began;
  long long took = 0;
};

// This process's environment for a patcher of a test's own: without a display
// (the terminal front end) and without the caller's XDG_ folders, with the
// per-user store, the state and the runtime folder under root.
std::vector<std::string> PrivateEnvironment(const std::string& root);

}  // namespace testsupport
