#include "tests/support/ServerMatrix.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/support/TestPort.h"

namespace testsupport {

namespace {

bool Accepts(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// The log line of each request, read as NginxServer reads its own: a
// connection number (not logged: 0), the status, the body bytes, the path and
// the Range header.
constexpr char kApacheLogFormat[] = "0 %>s %B %U \\\"%{Range}i\\\"";
constexpr char kLighttpdLogFormat[] = "0 %s %b %U \\\"%{Range}i\\\"";

}  // namespace

const char* ServerName(ServerKind kind) {
  switch (kind) {
    case ServerKind::Apache:
      return "Apache httpd";
    case ServerKind::Lighttpd:
      return "lighttpd";
    case ServerKind::Varnish:
      return "Varnish";
  }
  return "?";
}

std::string ServerProgram(ServerKind kind) {
  switch (kind) {
    case ServerKind::Apache:
      return "/usr/sbin/apache2";
    case ServerKind::Lighttpd:
      return "/usr/sbin/lighttpd";
    case ServerKind::Varnish:
      return "/usr/sbin/varnishd";
  }
  return {};
}

std::string MissingServer(ServerKind kind) {
  if (access(ServerProgram(kind).c_str(), X_OK) == 0) return {};
  return std::string(ServerName(kind)) + " is not installed (" + ServerProgram(kind) + "); scripts/install-deps installs it";
}

std::unique_ptr<CServerDaemon> CServerDaemon::Origin(ServerKind kind, const std::string& root) {
  std::unique_ptr<CServerDaemon> server(new CServerDaemon(kind));
  // A free port may be taken between the probe and the server's bind: try a few.
  for (int attempt = 0; attempt < 5 && !server->Ok(); ++attempt) server->Start(root, 0, "");
  return server;
}

std::unique_ptr<CServerDaemon> CServerDaemon::Cache(uint16_t backendPort, const std::string& uncachedPrefix) {
  std::unique_ptr<CServerDaemon> server(new CServerDaemon(ServerKind::Varnish));
  for (int attempt = 0; attempt < 5 && !server->Ok(); ++attempt) server->Start("", backendPort, uncachedPrefix);
  return server;
}

std::string CServerDaemon::Configuration(const std::string& root, uint16_t backendPort,
                                         const std::string& uncachedPrefix) const {
  const std::string& p = prefix.Path();
  std::ostringstream c;
  switch (kind) {
    case ServerKind::Apache:
      c << "ServerRoot " << p << "\n"
        << "DefaultRuntimeDir " << p << "\n"
        << "PidFile " << p << "/httpd.pid\n"
        << "Mutex file:" << p << " default\n"
        << "LoadModule mpm_event_module /usr/lib/apache2/modules/mod_mpm_event.so\n"
        << "LoadModule authz_core_module /usr/lib/apache2/modules/mod_authz_core.so\n"
        // As root, the workers run as www-data (the tests make the served
        // folder readable to everyone); as anyone else the lines do not apply.
        << (geteuid() == 0 ? "User www-data\nGroup www-data\n" : "")
        << "Listen 127.0.0.1:" << port << "\n"
        << "ServerName 127.0.0.1\n"
        << "ErrorLog " << p << "/error.log\n"
        << "LogFormat \"" << kApacheLogFormat << "\" probe\n"
        << "CustomLog " << p << "/access.log probe\n"
        << "KeepAlive On\n"
        << "DocumentRoot " << root << "\n"
        << "<Directory />\n  Require all granted\n</Directory>\n";
      break;
    case ServerKind::Lighttpd:
      c << "server.document-root = \"" << root << "\"\n"
        << "server.bind = \"127.0.0.1\"\n"
        << "server.port = " << port << "\n"
        // Files change between the runs of a test: their sizes are never
        // taken from a cache of earlier looks.
        << "server.stat-cache-engine = \"disable\"\n"
        << "server.errorlog = \"" << p << "/error.log\"\n"
        << "server.modules = (\"mod_accesslog\")\n"
        << "accesslog.filename = \"" << p << "/access.log\"\n"
        << "accesslog.format = \"" << kLighttpdLogFormat << "\"\n";
      break;
    case ServerKind::Varnish:
      c << "vcl 4.1;\n"
        << "backend origin { .host = \"127.0.0.1\"; .port = \"" << backendPort << "\"; }\n"
        << "sub vcl_backend_response {\n"
        << "  if (bereq.url ~ \"^" << uncachedPrefix << "\") {\n"
        << "    set beresp.uncacheable = true;\n"
        << "    set beresp.ttl = 0s;\n"
        << "    return (deliver);\n"
        << "  }\n"
        << "  set beresp.ttl = 1h;\n"
        << "}\n";
      break;
  }
  return c.str();
}

std::vector<std::string> CServerDaemon::Command() const {
  const std::string& p = prefix.Path();
  switch (kind) {
    case ServerKind::Apache:
      return {ServerProgram(kind), "-f", p + "/server.conf", "-DFOREGROUND"};
    case ServerKind::Lighttpd:
      return {ServerProgram(kind), "-D", "-f", p + "/server.conf"};
    case ServerKind::Varnish:
      // In the foreground, all in this user's processes (no jail), its working
      // folder in the prefix, without a management port.
      return {ServerProgram(kind), "-F", "-j", "none", "-n", p + "/varnish", "-a", "127.0.0.1:" + std::to_string(port),
              "-f", p + "/server.conf", "-s", "malloc,64m", "-T", "none"};
  }
  return {};
}

bool CServerDaemon::Start(const std::string& root, uint16_t backendPort, const std::string& uncachedPrefix) {
  error.clear();
  port = FreePort();
  if (prefix.Path().empty() || port == 0) {
    error = "no temporary folder or no free port";
    return false;
  }
  const std::string& p = prefix.Path();
  if (!WriteFile(p + "/server.conf", Configuration(root, backendPort, uncachedPrefix))) {
    error = "cannot write the configuration";
    return false;
  }
  const std::vector<std::string> command = Command();
  std::vector<char*> argv;
  for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const std::string output = p + "/output.log";
  const pid_t child = fork();
  if (child < 0) {
    error = "fork failed";
    return false;
  }
  if (child == 0) {
    // A process group of its own, so that ending it reaches every process.
    setpgid(0, 0);
    const int devnull = open("/dev/null", O_RDONLY);
    const int log = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (devnull >= 0) dup2(devnull, 0);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Varnish compiles its configuration before it listens: some seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      error = std::string(ServerName(kind)) + " exited: " + ReadFile(output) + ReadFile(p + "/error.log");
      return false;
    }
    if (Accepts(port)) {
      pid = child;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-child, SIGKILL);
  waitpid(child, nullptr, 0);
  error = std::string(ServerName(kind)) + " did not start: " + ReadFile(output) + ReadFile(p + "/error.log");
  return false;
}

void CServerDaemon::End() {
  if (pid <= 0) return;
  kill(-pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (waitpid(pid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Whatever of the group outlived its leader.
  kill(-pid, SIGKILL);
  pid = -1;
}

CServerDaemon::~CServerDaemon() { End(); }

std::vector<LoggedRequest> CServerDaemon::Requests(size_t atLeast) const {
  const std::string log = prefix.Path() + "/access.log";
  // lighttpd holds its log lines for a while. A hang-up has it write them out
  // and open its log again: the log is moved aside first, and a new one at
  // its name tells that lighttpd has done both.
  if (kind == ServerKind::Lighttpd && pid > 0 && access(log.c_str(), F_OK) == 0) {
    const std::string aside = log + "." + std::to_string(++rotations);
    if (rename(log.c_str(), aside.c_str()) == 0) {
      kill(pid, SIGHUP);
      const auto reopened = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (access(log.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < reopened) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    std::string text;
    for (int part = 1; part <= rotations; ++part) text += ReadFile(log + "." + std::to_string(part));
    const std::vector<LoggedRequest> requests = ParseAccessLog(text + ReadFile(log));
    if (requests.size() >= atLeast || std::chrono::steady_clock::now() > deadline) return requests;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace testsupport
