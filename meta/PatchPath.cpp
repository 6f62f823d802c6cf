#include "meta/PatchPath.h"

#include "net/Download.h"
#include "net/HttpSession.h"
#include "net/LoopbackSettings.h"

namespace {

// The largest patch-path file accepted; larger ones are refused before any of
// the body is read.
constexpr uint32_t kMaxPatchPathLength = 1u << 20;

}  // namespace

bool FetchPatchPath(KHttpSession& session, const std::string& url, int noRedirect, std::string& patchHost,
                    std::string& patchPath) {
  std::string host;
  std::string path;
  if (!SplitUrl(url, host, path)) return false;
  if (!session.Connect(host, net::ServerPort())) return false;
  uint32_t length = 0;
  if (!session.OpenRequest(path, -1, -1, &length, static_cast<uint8_t>(noRedirect))) return false;
  std::string body;
  bool read = length <= kMaxPatchPathLength && session.ReadToStream(body, nullptr);
  session.CloseConnection();
  if (!read) return false;
  // A server the session cannot connect to (a host name it refuses) was not
  // found: this attempt fails and the previous address stays.
  std::string serverHost, serverPath;
  if (!ParsePatchPath(body, serverHost, serverPath) || !session.Connect(serverHost, net::ServerPort())) return false;
  patchHost = serverHost;
  patchPath = serverPath;
  return true;
}

bool ParsePatchPath(const std::string& body, std::string& patchHost, std::string& patchPath) {
  size_t open = body.find('<');
  size_t close = body.rfind('>');
  if (open == std::string::npos || close == std::string::npos) return false;
  // Used exactly as written: blanks and line breaks inside the brackets stay.
  std::string text = close > open ? body.substr(open + 1, close - open - 1) : body.substr(open + 1);
  if (!text.empty() && text.back() != '/') text += '/';
  return SplitUrl(text, patchHost, patchPath);
}

bool Reconnect(KHttpSession& session, const std::string& patchHost) {
  session.CloseRequest();
  session.CloseConnection();
  return session.Connect(patchHost, net::ServerPort());
}
