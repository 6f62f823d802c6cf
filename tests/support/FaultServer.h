// A small HTTP server on loopback for what a real server will not do: stall
// after some bytes, close early, trickle, leave out Content-Length, answer any
// status, ignore Range, redirect. Each reply is written by a handler as raw
// bytes, or fetched from another server on loopback (relayPort) and then sent
// by the reply's timed script.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

// One step of a reply's timed script.
struct FaultStep {
  enum class Kind {
    Send,     // send count more bytes of the reply (npos: the rest)
    SendHead, // send the rest of the reply's head (through its blank line)
    Wait,     // send nothing for ms
    Trickle,  // send the rest, count bytes every ms
    Stall,    // keep the connection open, silent, until the peer closes or the server stops
    Close,    // close the connection
  };
  Kind kind = Kind::Send;
  size_t count = std::string::npos;
  uint32_t ms = 0;
};

struct FaultReply {
  enum class End {
    KeepAlive,  // wait for the next request on the connection
    Close,      // close the connection
    Stall,      // keep the connection open, sending nothing, until the server stops
  };
  // Not an aggregate, so that {bytes}, {bytes, limit, end} and later members
  // with defaults all stay valid.
  FaultReply(std::string replyBytes = "", size_t limit = std::string::npos, End replyEnd = End::KeepAlive)
      : bytes(std::move(replyBytes)), sendLimit(limit), end(replyEnd) {}
  std::string bytes;                   // what goes on the wire
  size_t sendLimit = std::string::npos;  // send only this many of bytes
  End end = End::KeepAlive;
  // When not empty, replaces sendLimit and end; a script that ends without
  // Stall or Close waits for the next request on the connection.
  std::vector<FaultStep> script;
  // When not 0, bytes is replaced by the reply of the server on 127.0.0.1 at
  // this port to the same request (fetched whole, then sent as bytes would be).
  uint16_t relayPort = 0;
};

// Gets the request head (request line and headers, without the blank line).
using FaultHandler = std::function<FaultReply(const std::string& requestHead)>;

class FaultServer {
 public:
  explicit FaultServer(FaultHandler handler);
  // On a fixed port, usually PatcherPort(): the one the patcher under test
  // talks to.
  FaultServer(FaultHandler handler, uint16_t fixedPort);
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
  // Sleeps ms; false when the server stops first.
  bool Sleep(uint32_t ms);
  // Sends reply by its script; false when the connection is to be closed.
  bool SendReply(int fd, const FaultReply& reply);
  void Listen(uint16_t fixedPort);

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
