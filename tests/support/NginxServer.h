// nginx serving a folder on loopback, for tests and benchmarks. It runs as a
// child process with its own prefix, configuration, pid file, temporary folders
// and logs in a temporary folder, and stops when the object goes away. Its
// access log records, per request, the connection number, the status, the
// Range header and the body bytes sent, so that tests can count requests,
// ranges and connections.
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/TempDir.h"

namespace testsupport {

struct LoggedRequest {
  int64_t connection = 0;  // nginx's connection serial number
  int status = 0;
  std::string range;       // the Range header, or "-" when there was none
  int64_t bytesSent = 0;   // body bytes sent
  std::string uri;
};

// The requests of an access log written in the format these servers are
// configured with: "connection status bytes uri \"range\"" per line; lines
// that do not read so are passed over.
std::vector<LoggedRequest> ParseAccessLog(const std::string& text);

class NginxServer {
 public:
  // Serves root on 127.0.0.1. port 0 picks a free port; a fixed port is
  // usually PatcherPort(), the one the patcher under test talks to. serverConfig is added to
  // the server block (for example "location = /old { return 302 /new; }").
  explicit NginxServer(const std::string& root, uint16_t port = 0,
                       const std::string& serverConfig = "");
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // Whether nginx is up; when not, Error() tells why.
  bool Ok() const { return pid > 0; }
  const std::string& Error() const { return error; }
  uint16_t Port() const { return port; }

  // Ends nginx and every connection it holds, keeping the port (and its lease)
  // for Restart: a server outage.
  void Stop();

  // The requests logged so far, waiting up to a few seconds until there are at
  // least atLeast of them (nginx logs a request once it has finished sending).
  std::vector<LoggedRequest> Requests(size_t atLeast = 0) const;
  // Kills nginx at once (SIGKILL to its process group: master and workers),
  // dropping every connection in the middle of whatever it was sending.
  void Kill();
  // Starts nginx again (stopping it first if it runs) on the same port, root
  // and configuration.
  bool Restart();

  // Distinct connection numbers among requests.
  static size_t Connections(const std::vector<LoggedRequest>& requests);

 private:
  bool Start(const std::string& root, const std::string& serverConfig);

  TempDir prefix;
  std::string root;
  std::string serverConfig;
  uint16_t port = 0;
  pid_t pid = -1;
  std::string error;
};

// The nginx program to run: $OSTREND_NGINX, else /usr/sbin/nginx, else "nginx".
std::string NginxProgram();

}  // namespace testsupport
