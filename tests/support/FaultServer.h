// A small HTTP server on loopback for what a real server will not do: stall
// after some bytes, close early, leave out Content-Length, answer any status,
// ignore Range, redirect. Each reply is written by a handler as raw bytes.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct FaultReply {
  enum class End {
    KeepAlive,  // wait for the next request on the connection
    Close,      // close the connection
    Stall,      // keep the connection open, sending nothing, until the server stops
  };
  std::string bytes;                   // what goes on the wire
  size_t sendLimit = std::string::npos;  // send only this many of bytes
  End end = End::KeepAlive;
};

// Gets the request head (request line and headers, without the blank line).
using FaultHandler = std::function<FaultReply(const std::string& requestHead)>;

class FaultServer {
 public:
  explicit FaultServer(FaultHandler handler);
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  bool Ok() const { return listenFd >= 0; }
  uint16_t Port() const { return port; }
  // Request heads received so far, and the number of connections accepted.
  std::vector<std::string> Requests();
  int Connections();

  // A reply head and body: "HTTP/1.1 <status> X", the extra header lines
  // (each ending in "\r\n"), Content-Length unless withLength is false.
  static std::string Reply(int status, const std::string& body, const std::string& headers = "",
                           bool withLength = true);
  // The path of a request head's request line.
  static std::string PathOf(const std::string& requestHead);

 private:
  void AcceptLoop();
  void Serve(int fd);
  // Waits up to waitMs for fd to be readable; false when the server stops first.
  bool WaitReadable(int fd, int waitMs);

  FaultHandler handler;
  int listenFd = -1;
  int stopPipe[2] = {-1, -1};
  uint16_t port = 0;
  std::thread acceptor;
  std::mutex lock;  // guards the members below
  std::vector<std::thread> servers;
  std::vector<std::string> requests;
  int connections = 0;
};

}  // namespace testsupport
