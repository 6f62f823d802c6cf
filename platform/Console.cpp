/*
 * Reads the terminal's state, writes to standard output, and gathers SIGINT, SIGTERM, wake-ups and
 * standard input into one poll. ConsoleEvents blocks the two signals and takes them through a
 * signalfd, and takes wake-ups through an eventfd. Wait polls both, plus standard input while it
 * is wanted and not yet ended, and drains each ready source into bits of the returned mask. Wake,
 * from any thread, writes to the eventfd at most once until a Wait clears wakePending.
 */
#include "platform/Console.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }
bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

unsigned TerminalColumns() {
  winsize size{};
  // TIOCGWINSZ fails when standard output is a pipe or a file, and a terminal may report 0
  // columns; both cases fall back to 80.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

bool WriteStdout(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, for example into a nearly full pipe; the loop resumes
    // at done until all of it is out, and retries on EINTR.
    const ssize_t wrote = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  return true;
}

ConsoleEvents::ConsoleEvents() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked in this thread and in threads it starts afterwards, so SIGINT and SIGTERM stay pending
  // for signalFd instead of running their default action.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signalFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // A reader that goes away (`ostrend-patcher | head`) must not end the program
  // in the middle of a file: writes to it fail instead.
  signal(SIGPIPE, SIG_IGN);
}

ConsoleEvents::~ConsoleEvents() {
  if (signalFd >= 0) close(signalFd);
  if (wakeFd >= 0) close(wakeFd);
}

unsigned ConsoleEvents::Wait(int timeoutMs, bool watchInput, std::string* input) {
  pollfd fds[3] = {{signalFd, POLLIN, 0}, {wakeFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  // Once input has ended, standard input is left out: at its end it would poll ready forever, and
  // Wait would never block.
  const nfds_t count = watchInput && !inputEnded ? 3 : 2;
  int ready;
  while ((ready = poll(fds, count, timeoutMs < 0 ? -1 : timeoutMs)) < 0 && errno == EINTR) {
  }
  if (ready <= 0) return 0;

  unsigned events = 0;
  if (fds[0].revents & POLLIN) {
    signalfd_siginfo info{};
    // Non-blocking reads drain every queued signal, so several that arrive between Waits all show
    // in one mask; the loop stops when the read fails with EAGAIN.
    while (read(signalFd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
      if (info.ssi_signo == SIGINT) events |= kInterrupt;
      if (info.ssi_signo == SIGTERM) events |= kTerminate;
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
  // POLLHUP and POLLERR count as well: the read then returns 0 or fails, and either is taken as
  // the end of input.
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
  // Only the first Wake since the last drain writes; later ones find wakePending already true and
  // return, since the pending count already makes Wait return kWoken.
  if (wakePending.exchange(true)) return;
  const uint64_t one = 1;
  while (write(wakeFd, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

}  // namespace platform
