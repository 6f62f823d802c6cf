/*
 * Forks a child process that opens the X display, creates and maps one window carrying a title,
 * _NET_WM_PID and WM_CLIENT_MACHINE, and then sleeps in pause() until a signal ends it; the parent
 * only keeps the child's pid. Killed() polls for the child's end for up to about ten seconds, and
 * Running() asks without blocking. Both depend on the reaped flag, which stops the destructor from
 * killing or waiting for a pid that has already been collected.
 */
#include "tests/support/StandInWindow.h"

#include <X11/X.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdlib>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

std::string ThisMachine() {
  // The buffer is zero-filled and gethostname is given one byte less than its size, so the name
  // stays terminated even when it is cut short.
  char name[256] = {};
  gethostname(name, sizeof(name) - 1);
  return name;
}

CStandInWindow::CStandInWindow(const std::string& display, const std::string& machine, pid_t claimedPid) {
  pid = fork();
  // The parent returns here, and so does a failed fork (pid -1); the destructor and Running() skip
  // a pid of -1.
  if (pid != 0) return;
  // The child: only the window, then waiting to be ended.
  ::Display* d = XOpenDisplay(display.c_str());
  // A child that cannot open the display exits with status 1, so Killed() reports false for it
  // because it was not ended by a signal.
  if (!d) _exit(1);
  const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0);
  XStoreName(d, window, "Ostrend");
  // A claimedPid of 0 makes the window name the child's own pid.
  const long owner = claimedPid ? claimedPid : getpid();
  XChangeProperty(d, window, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&owner), 1);
  std::string name = machine;
  char* names[] = {name.data()};
  XTextProperty text{};
  if (XStringListToTextProperty(names, 1, &text)) XSetWMClientMachine(d, window, &text);
  XMapWindow(d, window);
  // Flushes the requests and waits until the server has handled them, so the window exists before
  // the child blocks.
  XSync(d, False);
  for (;;) pause();
}

CStandInWindow::~CStandInWindow() {
  if (pid > 0 && !reaped) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

bool CStandInWindow::Killed() {
  int status = 0;
  // 100 polls 100 ms apart give a wait of about ten seconds.
  for (int waited = 0; waited < 10000; waited += 100) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // The flag is set on any exit, so the destructor does not kill or wait for this pid again.
      reaped = true;
      return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    usleep(100 * 1000);
  }
  return false;
}

bool CStandInWindow::Running() { return pid > 0 && !reaped && waitpid(pid, nullptr, WNOHANG) == 0; }

}  // namespace testsupport
