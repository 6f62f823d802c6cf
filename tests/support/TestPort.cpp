/*
 * FreePort lets the kernel pick a loopback port by binding to port 0, reads back the number it
 * chose and closes the socket. PatcherPort calls FreePort once per process and publishes the
 * result in the environment for child processes.
 */
#include "tests/support/TestPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace testsupport {

uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // sin_port stays 0, so bind picks any free port.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

uint16_t PatcherPort() {
  // The function-local static runs this once, even with several threads; setenv overwrites any
  // value inherited from the parent, and it exports "0" when no port could be found.
  static const uint16_t port = [] {
    const uint16_t chosen = FreePort();
    setenv("OSTREND_TEST_HTTP_PORT", std::to_string(chosen).c_str(), 1);
    return chosen;
  }();
  return port;
}

}  // namespace testsupport
