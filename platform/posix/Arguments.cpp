// The program's own arguments, read back from the kernel's copy of argv
// (/proc/self/cmdline), so that an entry point needs no argv of its own.
#include "platform/Arguments.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

std::vector<std::string> OwnArguments() {
  std::string bytes;
  const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  // Each argument ends with a NUL.
  std::vector<std::string> arguments;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    arguments.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

std::string OwnCommandLine() {
  std::vector<std::string> arguments = OwnArguments();
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return JoinCommandLine(arguments);
}

}  // namespace platform
