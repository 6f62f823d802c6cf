// An X server of the test's own (Xvfb) on a display number it picks itself,
// stopped with the object. Tools run against it: xdotool, ImageMagick.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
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

}  // namespace testsupport
