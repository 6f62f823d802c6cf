// A stand-in for a running game on an X display: a process of its own with a
// top-level window titled "Ostrend" that names its owner (_NET_WM_PID) and
// machine (WM_CLIENT_MACHINE) as a real client does.
#pragma once
#include <sys/types.h>

#include <string>

namespace testsupport {

// This machine's name as clients write it into WM_CLIENT_MACHINE.
std::string ThisMachine();

class CStandInWindow {
 public:
  // The window says it belongs to process claimedPid (0: the stand-in itself)
  // on machine. The process waits until it is ended; the object kills and
  // reaps it when it is still there.
  CStandInWindow(const std::string& display, const std::string& machine, pid_t claimedPid);
  ~CStandInWindow();
  CStandInWindow(const CStandInWindow&) = delete;
  CStandInWindow& operator=(const CStandInWindow&) = delete;

  pid_t Pid() const { return pid; }
  // Whether it was ended by SIGKILL, waiting a few seconds at most.
  bool Killed();
  // Whether it is still there.
  bool Running();

 private:
  pid_t pid = -1;
  bool reaped = false;
};

}  // namespace testsupport
