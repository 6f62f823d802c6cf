#include "tests/support/NginxServer.h"

#include <arpa/inet.h>
#include <compare>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/TestPort.h"

namespace testsupport {

namespace {

// A plain TCP connect to the loopback port: success means something listens there, and Start takes
// that as the sign that nginx is up.
bool Accepts(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// The log_format "probe" writes the fields in the order ParseAccessLog reads them. serverConfig
// goes into the server block verbatim, and every temporary path sits under prefix.
std::string Config(const std::string& prefix, const std::string& root, uint16_t port,
                   const std::string& serverConfig) {
  std::ostringstream c;
  // As root, nginx would hand its workers to "nobody", who cannot read a private
  // temporary folder; as anyone else the directive does not apply.
  if (geteuid() == 0) c << "user root;\n";
  // With "daemon off" nginx stays in the foreground, so the forked child's pid is the master's
  // pid, which Stop, Kill and waitpid rely on.
  c << "daemon off;\n"
       "worker_processes 1;\n"
       "pid " << prefix << "/nginx.pid;\n"
       "error_log " << prefix << "/error.log warn;\n"
       "events { worker_connections 256; }\n"
       "http {\n"
       "  log_format probe '$connection $status $body_bytes_sent $request_uri \"$http_range\"';\n"
       "  access_log " << prefix << "/access.log probe;\n"
       "  client_body_temp_path " << prefix << "/client_body;\n"
       "  proxy_temp_path " << prefix << "/proxy;\n"
       "  fastcgi_temp_path " << prefix << "/fastcgi;\n"
       "  uwsgi_temp_path " << prefix << "/uwsgi;\n"
       "  scgi_temp_path " << prefix << "/scgi;\n"
       "  default_type application/octet-stream;\n"
       "  sendfile on;\n"
       "  tcp_nopush on;\n"
       "  keepalive_timeout 60s;\n"
       "  keepalive_requests 100000;\n"
       "  server {\n"
       "    listen 127.0.0.1:" << port << ";\n"
       "    server_name localhost;\n"
       "    root " << root << ";\n"
       "    " << serverConfig << "\n"
       "  }\n"
       "}\n";
  return c.str();
}

}  // namespace

std::string NginxProgram() {
  // An empty OSTREND_NGINX counts as unset.
  if (const char* chosen = std::getenv("OSTREND_NGINX"); chosen && *chosen) return chosen;
  if (access("/usr/sbin/nginx", X_OK) == 0) return "/usr/sbin/nginx";
  return "nginx";
}

NginxServer::NginxServer(const std::string& servedRoot, uint16_t fixedPort, const std::string& config)
    : root(servedRoot), serverConfig(config) {
  if (prefix.Path().empty()) {
    error = "no temporary folder";
    return;
  }
  // A fixed port gets a single attempt, with no retry on another port.
  if (fixedPort != 0) {
    port = fixedPort;
    Start(root, serverConfig);
    return;
  }
  // A free port may be taken between the probe and nginx's bind: try a few.
  for (int attempt = 0; attempt < 5 && !Ok(); ++attempt) {
    // When FreePort returns 0, that attempt is skipped and Ok() stays false.
    port = FreePort();
    if (port != 0) Start(root, serverConfig);
  }
}

void NginxServer::Stop() {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

bool NginxServer::Start(const std::string& root, const std::string& serverConfig) {
  const std::string& p = prefix.Path();
  if (!WriteFile(p + "/nginx.conf", Config(p, root, port, serverConfig))) {
    error = "cannot write the configuration";
    return false;
  }
  // The strings are built before fork, so the child only passes prepared buffers to execlp.
  std::string program = NginxProgram();
  std::string conf = p + "/nginx.conf";
  std::string errorLog = p + "/error.log";
  std::string prefixArg = p + "/";
  pid_t child = fork();
  if (child < 0) {
    error = "fork failed";
    return false;
  }
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec. A process group of
    // its own, so that Kill reaches the workers too.
    setpgid(0, 0);
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execlp(program.c_str(), program.c_str(), "-p", prefixArg.c_str(), "-c", conf.c_str(), "-e",
           errorLog.c_str(), static_cast<char*>(nullptr));
    // Exit code 127 if exec fails; the parent's WNOHANG wait then sees the exit and reports the
    // error log.
    _exit(127);
  }
  // Polls every 5 ms for up to 10 s, checking first whether nginx died, then whether it listens.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      error = "nginx exited: " + ReadFile(errorLog);
      return false;
    }
    if (Accepts(port)) {
      pid = child;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The child never became reachable and is killed and reaped, so pid stays -1 and Ok() stays
  // false.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  error = "nginx did not start: " + ReadFile(errorLog);
  return false;
}

void NginxServer::Kill() {
  if (pid <= 0) return;
  // A negative pid signals the whole process group that the child set up with setpgid.
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

bool NginxServer::Restart() {
  Stop();
  error.clear();
  // Port 0 means construction never got a port, so there is nothing to restart.
  return port != 0 && Start(root, serverConfig);
}

// Only the master gets SIGTERM here; after Stop or Kill pid is already -1 and nothing is sent.
NginxServer::~NginxServer() {
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
}

std::vector<LoggedRequest> ParseAccessLog(const std::string& text) {
  std::vector<LoggedRequest> requests;
  std::istringstream log(text);
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    LoggedRequest r;
    fields >> r.connection >> r.status >> r.bytesSent >> r.uri >> r.range;
    if (r.range.size() >= 2 && r.range.front() == '"') r.range = r.range.substr(1, r.range.size() - 2);
    if (fields) requests.push_back(r);
  }
  return requests;
}

std::vector<LoggedRequest> NginxServer::Requests(size_t atLeast) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const std::vector<LoggedRequest> requests = ParseAccessLog(ReadFile(prefix.Path() + "/access.log"));
    // After 5 s it returns whatever is logged, even if there are fewer than atLeast requests.
    if (requests.size() >= atLeast || std::chrono::steady_clock::now() > deadline) return requests;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

size_t NginxServer::Connections(const std::vector<LoggedRequest>& requests) {
  std::set<int64_t> seen;
  for (const auto& r : requests) seen.insert(r.connection);
  return seen.size();
}

}  // namespace testsupport
