#include "platform/Console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

void UseParentConsole() {}

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }
bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

unsigned TerminalColumns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

bool WriteStdout(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  return true;
}

bool RedrawLines(unsigned linesAbove, const std::vector<std::string>& lines) {
  std::string text = linesAbove > 0 ? "\x1b[" + std::to_string(linesAbove) + "A" : std::string();
  for (const std::string& line : lines) text += "\r\x1b[2K" + line + "\n";
  return WriteStdout(text);
}

namespace {

// The write end of the current instance's signal pipe; -1 when there is none.
std::atomic<int> signalPipe{-1};

// Async-signal-safe: one byte naming the signal, nothing else.
void OnSignal(int signo) {
  const int saved = errno;
  const char code = signo == SIGINT ? 'i' : 't';
  const int fd = signalPipe.load(std::memory_order_relaxed);
  if (fd >= 0 && write(fd, &code, 1) < 0) {
    // A full pipe already holds enough to wake Wait.
  }
  errno = saved;
}

void SetHandler(int signo, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signo, &action, nullptr);
}

}  // namespace

ConsoleEvents::ConsoleEvents() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    signalFd = ends[0];
    signalWriteFd = ends[1];
    signalPipe.store(signalWriteFd);
    SetHandler(SIGINT, OnSignal);
    SetHandler(SIGTERM, OnSignal);
  }
  wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // A reader that goes away (`ostrend-patcher | head`) must not end the program
  // in the middle of a file: writes to it fail instead.
  signal(SIGPIPE, SIG_IGN);
}

ConsoleEvents::~ConsoleEvents() {
  if (signalWriteFd >= 0) {
    SetHandler(SIGINT, SIG_DFL);
    SetHandler(SIGTERM, SIG_DFL);
    signalPipe.store(-1);
    close(signalWriteFd);
  }
  if (signalFd >= 0) close(signalFd);
  if (wakeFd >= 0) close(wakeFd);
}

unsigned ConsoleEvents::Wait(int timeoutMs, bool watchInput, std::string* input) {
  pollfd fds[3] = {{signalFd, POLLIN, 0}, {wakeFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  const nfds_t count = watchInput && !inputEnded ? 3 : 2;
  int ready;
  while ((ready = poll(fds, count, timeoutMs < 0 ? -1 : timeoutMs)) < 0 && errno == EINTR) {
  }
  if (ready <= 0) return 0;

  unsigned events = 0;
  if (fds[0].revents & POLLIN) {
    char codes[64];
    ssize_t got;
    while ((got = read(signalFd, codes, sizeof(codes))) > 0) {
      for (ssize_t i = 0; i < got; ++i) events |= codes[i] == 'i' ? kInterrupt : kTerminate;
    }
  }
  if (fds[1].revents & POLLIN) {
    // Cleared before the counter is drained: a Wake after this point writes
    // again, and one folded into this drain is seen by the caller's next look.
    wakePending.store(false);
    uint64_t value = 0;
    while (read(wakeFd, &value, sizeof(value)) == static_cast<ssize_t>(sizeof(value))) {
    }
    events |= kWoken;
  }
  if (count == 3 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
    char buffer[4096];
    ssize_t got;
    while ((got = read(STDIN_FILENO, buffer, sizeof(buffer))) < 0 && errno == EINTR) {
    }
    if (got > 0) {
      input->append(buffer, static_cast<size_t>(got));
      events |= kInput;
    } else {
      inputEnded = true;
      events |= kInputEnd;
    }
  }
  return events;
}

void ConsoleEvents::Wake() {
  if (wakePending.exchange(true)) return;
  const uint64_t one = 1;
  while (write(wakeFd, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

}  // namespace platform
