/*
 * Runs a program as a child in a chosen folder with a given environment, either on a
 * pseudo-terminal from forkpty or with stdout and stderr joined into one pipe. Output is gathered
 * into a shared string, either by a background thread or by ReadSome calls made from WaitForOutput
 * and Finish, with a mutex guarding it between threads. Finish reaps the child and records the run
 * time.
 */
#include "tests/support/PatcherProcess.h"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TestPort.h"

namespace testsupport {

CPatcherProcess::CPatcherProcess(const std::string& program, const std::string& folder,
                                 const std::vector<std::string>& environment, const Options& options)
    : options(options) {
  // argv and envp point into argvText and envText, which stay alive until the child's execve.
  std::vector<std::string> argvText = {program};
  argvText.insert(argvText.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText = environment;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  began = std::chrono::steady_clock::now();
  if (options.onTerminal) {
    winsize size{};
    size.ws_col = options.columns;
    size.ws_row = options.rows;
    // readEnd is the terminal's master side, used for both reading output and writing keys; a size
    // is passed only when both dimensions are nonzero.
    pid = forkpty(&readEnd, nullptr, nullptr, options.columns && options.rows ? &size : nullptr);
    if (pid == 0) {
      if (chdir(folder.c_str()) == 0) execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  } else {
    int fds[2];
    // O_CLOEXEC closes the original pipe ends at exec, while dup2's copies on 1 and 2 remain open.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid = fork();
    if (pid == 0) {
      const int input = open("/dev/null", O_RDONLY);
      dup2(input, 0);
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      if (chdir(folder.c_str()) == 0) execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    // The parent drops its write end, so read reports end of file once every process holding the
    // pipe has exited.
    close(fds[1]);
    readEnd = fds[0];
  }
  if (options.readInBackground && readEnd >= 0) {
    // The reader lets go of the output when it ends, so that a program still
    // writing to it then ends too instead of waiting on a full pipe.
    reader = std::thread([this] {
      while (ReadSome()) {
      }
      close(readEnd);
      readEnd = -1;
      readerDone = true;
    });
  }
}

// Killing first lets the reader reach end of file, unless another process still holds the output,
// before the join.
CPatcherProcess::~CPatcherProcess() {
  Kill();
  if (reader.joinable()) reader.join();
  if (readEnd >= 0) close(readEnd);
}

bool CPatcherProcess::ReadSome() {
  if (readEnd < 0) return false;
  pollfd fd{readEnd, POLLIN, 0};
  // A timeout or a poll error both count as giving up after giveUpMs.
  if (poll(&fd, 1, options.giveUpMs) <= 0) {
    if (options.failOnGiveUp) {
      ADD_FAILURE() << "the patcher stopped answering; output so far:\n" << Output();
      if (pid > 0) kill(pid, SIGKILL);
    }
    return false;
  }
  char buffer[4096];
  const ssize_t got = read(readEnd, buffer, sizeof(buffer));
  if (got <= 0) return false;
  std::lock_guard<std::mutex> hold(lock);
  output.append(buffer, static_cast<size_t>(got));
  return true;
}

std::string CPatcherProcess::Output() const {
  std::lock_guard<std::mutex> hold(lock);
  return output;
}

size_t CPatcherProcess::WaitForOutput(const std::string& text, size_t from) {
  for (;;) {
    // Whether the output had ended before this look at it.
    const bool ended = options.readInBackground ? readerDone.load() : false;
    const size_t at = Output().find(text, from);
    if (at != std::string::npos) return at + text.size();
    if (options.readInBackground) {
      if (ended || !reader.joinable()) return std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else if (!ReadSome()) {
      const size_t last = Output().find(text, from);
      return last == std::string::npos ? last : last + text.size();
    }
  }
}

void CPatcherProcess::Type(const std::string& keys) {
  ASSERT_EQ(write(readEnd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

void CPatcherProcess::Signal(int sig) {
  if (pid > 0) kill(pid, sig);
}

void CPatcherProcess::Kill() {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

bool CPatcherProcess::WaitStopped() {
  // Counts 5 ms steps up to giveUpMs; WUNTRACED makes waitpid report a stop.
  for (int waited = 0; waited < options.giveUpMs; waited += 5) {
    int status = 0;
    const pid_t got = waitpid(pid, &status, WUNTRACED | WNOHANG);
    if (got == pid && WIFSTOPPED(status)) return true;
    if (got == pid) {
      pid = -1;  // ended without stopping
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

int CPatcherProcess::Finish() {
  int status = 0;
  if (options.readInBackground) {
    // The reader ends once the pipe closes, which is after the child and anything it started have
    // gone.
    waitpid(pid, &status, 0);
    pid = -1;
    if (reader.joinable()) reader.join();
  } else {
    while (ReadSome()) {
    }
    waitpid(pid, &status, 0);
    pid = -1;
  }
  took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> PrivateEnvironment(const std::string& root) {
  PatcherPort();  // in this process's environment from now on
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // Display and XDG_ variables are matched by prefix and dropped; the XDG folders are added back
    // under root.
    if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 || entry.rfind("XDG_", 0) == 0) {
      continue;
    }
    environment.push_back(entry);
  }
  environment.push_back("XDG_CONFIG_HOME=" + root + "/config");
  environment.push_back("XDG_STATE_HOME=" + root + "/state");
  environment.push_back("XDG_RUNTIME_DIR=" + root + "/runtime");
  return environment;
}

}  // namespace testsupport
