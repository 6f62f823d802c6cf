// More real HTTP servers for the end-to-end tests, besides nginx
// (NginxServer.h): Apache httpd and lighttpd as origins serving a folder, and
// Varnish as a cache in front of another server. Each is started on a free
// loopback port with a configuration of its own in a temporary folder, and
// ended (its whole process group) with its object.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

namespace testsupport {

enum class ServerKind { Apache, Lighttpd, Varnish };

class CServerDaemon {
 public:
  // An origin (Apache or Lighttpd) serving root.
  static std::unique_ptr<CServerDaemon> Origin(ServerKind kind, const std::string& root);
  // Varnish in front of the server on backendPort, keeping what it fetches for
  // an hour, except below uncachedPrefix, which always goes to the server.
  static std::unique_ptr<CServerDaemon> Cache(uint16_t backendPort, const std::string& uncachedPrefix);
  ~CServerDaemon();
  CServerDaemon(const CServerDaemon&) = delete;
  CServerDaemon& operator=(const CServerDaemon&) = delete;

  // Whether it is up; when not, Error() tells why.
  bool Ok() const { return pid > 0; }
  const std::string& Error() const { return error; }
  uint16_t Port() const { return port; }
  // An origin's requests (Varnish keeps none): status, body bytes, path and
  // Range header, waiting up to a few seconds until there are atLeast. The
  // connection numbers are not logged (0).
  std::vector<LoggedRequest> Requests(size_t atLeast = 0) const;

 private:
  explicit CServerDaemon(ServerKind kind) : kind(kind) {}
  // Writes the configuration for port, starts the program and waits until it
  // accepts connections.
  bool Start(const std::string& root, uint16_t backendPort, const std::string& uncachedPrefix);
  std::string Configuration(const std::string& root, uint16_t backendPort, const std::string& uncachedPrefix) const;
  std::vector<std::string> Command() const;
  void End();

  const ServerKind kind;
  TempDir prefix;
  uint16_t port = 0;
  pid_t pid = -1;
  std::string error;
  mutable int rotations = 0;  // lighttpd's logs moved aside: access.log.1, .2, ...
};

// The server's program, and "" when it is installed; otherwise why a test
// that needs it skips.
std::string ServerProgram(ServerKind kind);
std::string MissingServer(ServerKind kind);
const char* ServerName(ServerKind kind);

}  // namespace testsupport
