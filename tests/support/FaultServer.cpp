/*
 * Runs a loopback HTTP server whose replies come from a handler and are played out step by step,
 * with chosen delays, partial sends and closes. Listen binds the socket and starts the acceptor
 * thread. AcceptLoop starts one thread per connection, each running Serve, which splits request
 * heads at their blank line, logs them, asks the handler for a FaultReply and hands it to
 * SendReply. Every wait also polls stopPipe's read end; the destructor writes one byte there and
 * never reads it, so the pipe stays readable and wakes every waiting thread at once. The thread
 * list, request heads and connection count are shared under lock.
 */
#include "tests/support/FaultServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace testsupport {

namespace {

// The whole reply of the server at 127.0.0.1:port to the request head, asked
// for with "Connection: close" and read to its end; the reply's own
// "Connection: close" line is taken out so that it can travel on a kept-alive
// connection. Empty when the server cannot be reached.
std::string Fetch(uint16_t port, const std::string& head) {
  std::string request;
  size_t at = 0;
  while (at < head.size()) {
    size_t end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(at, end - at);
    std::string lower = line;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // Connection lines are dropped in any letter case, so the line appended below is the only one
    // and the server ends its reply by closing.
    if (lower.rfind("connection:", 0) != 0) request += line + "\r\n";
    // Steps over the CRLF. On a last line without CRLF, this passes the end and stops the loop.
    at = end + 2;
  }
  request += "Connection: close\r\n\r\n";
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char chunk[65536];
    // Reads until the peer closes (0) or an error occurs; with Connection: close requested, the
    // close marks the end of the reply.
    for (ssize_t got; (got = recv(fd, chunk, sizeof chunk, 0)) > 0;) reply.append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  const size_t headEnd = reply.find("\r\n\r\n");
  const size_t line = reply.find("\r\nConnection: close\r\n");
  // Erasing 19 bytes removes the CRLF before the header together with its 17-character text,
  // leaving the header's own CRLF to end the previous line. Only a match inside the head counts,
  // so a body holding the same text is kept.
  if (line != std::string::npos && line < headEnd) reply.erase(line, 19);
  return reply;
}

}  // namespace

// Port 0 lets the system pick a free port, which Listen reads back.
FaultServer::FaultServer(FaultHandler replyHandler) : handler(std::move(replyHandler)) { Listen(0); }

FaultServer::FaultServer(FaultHandler replyHandler, uint16_t fixedPort) : handler(std::move(replyHandler)) {
  Listen(fixedPort);
}

void FaultServer::Listen(uint16_t fixedPort) {
  // Any failure here returns with listenFd still -1, so Ok() reports false and no acceptor thread
  // exists.
  if (pipe(stopPipe) != 0) return;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  int on = 1;
  // SO_REUSEADDR lets a fixed port be bound again while an earlier server's connections on it are
  // in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(fixedPort);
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
    // The byte stays unread in the pipe, so every poll on its read end, now or later, sees it
    // readable.
    char stop = 's';
    (void)!write(stopPipe[1], &stop, 1);
  }
  // The acceptor is joined first so that no Serve thread is added after the list is taken below.
  if (acceptor.joinable()) acceptor.join();
  std::vector<std::thread> running;
  {
    std::lock_guard<std::mutex> hold(lock);
    // The threads are joined outside the lock, since each Serve thread takes it to record
    // requests.
    running.swap(servers);
  }
  for (auto& t : running) t.join();
  // The listening socket and the pipe are closed only after every thread that polls them has
  // ended.
  if (listenFd >= 0) close(listenFd);
  for (int fd : stopPipe) {
    if (fd >= 0) close(fd);
  }
}

bool FaultServer::Sleep(uint32_t ms) {
  // The deadline is fixed once and the time left is recomputed on each pass, so an interrupted
  // poll does not lengthen the total wait.
  pollfd fd{stopPipe[0], POLLIN, 0};
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    const int n = poll(&fd, 1, static_cast<int>(left.count()));
    // Any readiness on the stop pipe ends the sleep early.
    if (n > 0) return false;
  }
}

bool FaultServer::SendReply(int fd, const FaultReply& given) {
  FaultReply reply = given;
  // Without a script, one is built from sendLimit and end. Example: sendLimit 10 with End::Close
  // gives Send 10 then Close, so the first 10 bytes go out and the connection is shut.
  // End::KeepAlive adds no step, so the connection waits for the next request.
  if (reply.script.empty()) {
    reply.script.push_back({FaultStep::Kind::Send, reply.sendLimit, 0});
    if (reply.end == FaultReply::End::Close) reply.script.push_back({FaultStep::Kind::Close});
    if (reply.end == FaultReply::End::Stall) reply.script.push_back({FaultStep::Kind::Stall});
  }
  size_t sent = 0;
  auto sendSome = [&](size_t count) {
    // Counts past the end are clamped, so sending never goes beyond bytes; npos means everything
    // left.
    const size_t end = count == std::string::npos ? reply.bytes.size() : std::min(reply.bytes.size(), sent + count);
    while (sent < end) {
      const ssize_t n = send(fd, reply.bytes.data() + sent, end - sent, MSG_NOSIGNAL);
      // A closed peer or an error ends the reply. MSG_NOSIGNAL stops a closed peer from raising
      // SIGPIPE.
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  };
  for (const FaultStep& step : reply.script) {
    switch (step.kind) {
      case FaultStep::Kind::Send:
        if (!sendSome(step.count)) return false;
        break;
      case FaultStep::Kind::SendHead: {
        const size_t end = reply.bytes.find("\r\n\r\n");
        // Sends up to the end of the blank line, less what is already out. Example: a blank line
        // at offset 40 ends the head at 44; with 10 bytes sent this sends 34, and with 50 sent it
        // sends none. With no blank line, the rest goes.
        if (!sendSome(end == std::string::npos ? std::string::npos : end + 4 - std::min(sent, end + 4))) return false;
        break;
      }
      case FaultStep::Kind::Wait:
        if (!Sleep(step.ms)) return false;
        break;
      case FaultStep::Kind::Trickle:
        while (sent < reply.bytes.size()) {
          // A count of 0 is treated as 1 so the loop always makes progress, and each piece is
          // followed by the wait.
          if (!sendSome(std::max<size_t>(step.count, 1)) || !Sleep(step.ms)) return false;
        }
        break;
      case FaultStep::Kind::Stall:
        // Hold the connection until the server stops (the peer closing ends it too).
        while (WaitReadable(fd, -1)) {
          char sink[4096];
          if (recv(fd, sink, sizeof sink, 0) <= 0) break;
        }
        // Returning false makes Serve close the socket.
        return false;
      case FaultStep::Kind::Close:
        return false;
    }
  }
  // true keeps the connection open for the next request.
  return true;
}

bool FaultServer::WaitReadable(int fd, int waitMs) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
  int n = poll(fds, 2, waitMs);
  // An interrupted poll is reported as readable, and the caller's recv then decides.
  if (n < 0 && errno == EINTR) return true;
  // The stop signal wins even when fd is also ready. Hang-up and error count as readable, so the
  // next recv sees the end and the connection closes.
  return n > 0 && !(fds[1].revents & POLLIN) && (fds[0].revents & (POLLIN | POLLHUP | POLLERR));
}

void FaultServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
    // Any poll error other than EINTR ends accepting for good.
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int on = 1;
    // TCP_NODELAY turns off Nagle's algorithm, so small trickled pieces leave at once instead of
    // waiting to join later bytes.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::lock_guard<std::mutex> hold(lock);
    ++connections;
    // Each thread owns fd and closes it, and only the destructor joins these threads.
    servers.emplace_back([this, fd] { Serve(fd); });
  }
}

void FaultServer::Serve(int fd) {
  std::string pending;
  for (;;) {
    size_t end;
    // Bytes after a blank line stay in pending and begin the next head, so pipelined requests are
    // served in order.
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
      // Logged before the handler runs, so Requests shows a request even while its reply stalls.
      requests.push_back(head);
    }
    FaultReply reply = handler(head);
    // The relayed reply replaces only bytes and keeps this reply's script, sendLimit and end, so
    // the other server's answer is delivered with the chosen faults.
    if (reply.relayPort != 0) reply.bytes = Fetch(reply.relayPort, head + "\r\n\r\n");
    if (!SendReply(fd, reply)) break;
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
  // Without Content-Length, and with no other framing given in headers, the body's end is marked
  // only by the connection closing.
  if (withLength) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

std::string FaultServer::PathOf(const std::string& requestHead) {
  size_t first = requestHead.find(' ');
  if (first == std::string::npos) return "";
  size_t second = requestHead.find(' ', first + 1);
  // Example: "GET /a?b=1 HTTP/1.1" gives "/a?b=1", query included. With no second space, the rest
  // of the head is taken, and with no space at all the result is empty.
  return requestHead.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

}  // namespace testsupport
