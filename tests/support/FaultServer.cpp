#include "tests/support/FaultServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace testsupport {

FaultServer::FaultServer(FaultHandler replyHandler) : handler(std::move(replyHandler)) {
  if (pipe(stopPipe) != 0) return;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    return;
  }
  port = ntohs(address.sin_port);
  listenFd = fd;
  acceptor = std::thread([this] { AcceptLoop(); });
}

FaultServer::~FaultServer() {
  if (stopPipe[1] >= 0) {
    char stop = 's';
    (void)!write(stopPipe[1], &stop, 1);
  }
  if (acceptor.joinable()) acceptor.join();
  std::vector<std::thread> running;
  {
    std::lock_guard<std::mutex> hold(lock);
    running.swap(servers);
  }
  for (auto& t : running) t.join();
  if (listenFd >= 0) close(listenFd);
  for (int fd : stopPipe) {
    if (fd >= 0) close(fd);
  }
}

bool FaultServer::WaitReadable(int fd, int waitMs) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
  int n = poll(fds, 2, waitMs);
  if (n < 0 && errno == EINTR) return true;
  return n > 0 && !(fds[1].revents & POLLIN) && (fds[0].revents & (POLLIN | POLLHUP | POLLERR));
}

void FaultServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::lock_guard<std::mutex> hold(lock);
    ++connections;
    servers.emplace_back([this, fd] { Serve(fd); });
  }
}

void FaultServer::Serve(int fd) {
  std::string pending;
  for (;;) {
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (!WaitReadable(fd, -1)) {
        close(fd);
        return;
      }
      char chunk[4096];
      ssize_t got = recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) {
        close(fd);
        return;
      }
      pending.append(chunk, static_cast<size_t>(got));
    }
    std::string head = pending.substr(0, end);
    pending.erase(0, end + 4);
    {
      std::lock_guard<std::mutex> hold(lock);
      requests.push_back(head);
    }
    FaultReply reply = handler(head);
    size_t total = std::min(reply.sendLimit, reply.bytes.size());
    for (size_t sent = 0; sent < total;) {
      ssize_t n = send(fd, reply.bytes.data() + sent, total - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        close(fd);
        return;
      }
      sent += static_cast<size_t>(n);
    }
    if (reply.end == FaultReply::End::Close) break;
    if (reply.end == FaultReply::End::Stall) {
      // Hold the connection until the server stops (the peer closing ends it too).
      while (WaitReadable(fd, -1)) {
        char sink[4096];
        if (recv(fd, sink, sizeof sink, 0) <= 0) break;
      }
      break;
    }
  }
  close(fd);
}

std::vector<std::string> FaultServer::Requests() {
  std::lock_guard<std::mutex> hold(lock);
  return requests;
}

int FaultServer::Connections() {
  std::lock_guard<std::mutex> hold(lock);
  return connections;
}

std::string FaultServer::Reply(int status, const std::string& body, const std::string& headers,
                               bool withLength) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " X\r\n" + headers;
  if (withLength) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

std::string FaultServer::PathOf(const std::string& requestHead) {
  size_t first = requestHead.find(' ');
  if (first == std::string::npos) return "";
  size_t second = requestHead.find(' ', first + 1);
  return requestHead.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

}  // namespace testsupport
