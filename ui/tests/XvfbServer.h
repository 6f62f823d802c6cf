// An X server of the test's own (Xvfb) on a display number it picks itself,
// stopped with the object. Tools run against it: xdotool, ImageMagick.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport {

class CXvfb {
 public:
  // screen: width x height x depth.
  explicit CXvfb(const std::string& screen = "1280x1024x24") {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, 1);
      dup2(quiet, 2);
      const std::string fd = std::to_string(fds[1]);
      // -noreset: by default the server resets whenever its last client leaves,
      // and a program connecting meanwhile (the patcher, a stand-in window)
      // finds no display; the tests' short-lived tools leave all the time.
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // Xvfb writes the display number once it accepts clients.
    char text[32] = {};
    size_t got = 0;
    ssize_t n;
    while (got + 1 < sizeof(text) && (n = read(fds[0], text + got, sizeof(text) - 1 - got)) > 0) {
      got += static_cast<size_t>(n);
      if (text[got - 1] == '\n') break;
    }
    close(fds[0]);
    if (got > 0) display = ":" + std::string(text, text[got - 1] == '\n' ? got - 1 : got);
  }
  ~CXvfb() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  CXvfb(const CXvfb&) = delete;
  CXvfb& operator=(const CXvfb&) = delete;

  bool Ok() const { return !display.empty(); }
  const std::string& Display() const { return display; }
  // Runs command with DISPLAY set to this server; its standard output.
  std::string Run(const std::string& command) const {
    std::string output;
    FILE* pipe = popen(("DISPLAY=" + display + " " + command).c_str(), "r");
    if (!pipe) return output;
    std::array<char, 256> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
    pclose(pipe);
    return output;
  }

 private:
  pid_t pid = -1;
  std::string display;
};

// A window manager (openbox) on an X server of the tests, for what only one
// does: minimise (iconify) windows and activate them again, as a taskbar would.
class CWindowManager {
 public:
  explicit CWindowManager(const CXvfb& xvfb) : xvfb(xvfb) {
    pid = fork();
    if (pid == 0) {
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, 1);
      dup2(quiet, 2);
      setenv("DISPLAY", xvfb.Display().c_str(), 1);
      execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~CWindowManager() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  CWindowManager(const CWindowManager&) = delete;
  CWindowManager& operator=(const CWindowManager&) = delete;
  // Whether it has taken the screen (waits up to 10 s for it).
  bool Running() const {
    for (int i = 0; i < 100; ++i) {
      if (xvfb.Run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos) return true;
      usleep(100 * 1000);
    }
    return false;
  }

 private:
  const CXvfb& xvfb;
  pid_t pid = -1;
};

}  // namespace testsupport
