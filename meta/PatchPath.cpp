#include "meta/PatchPath.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/Download.h"
#include "net/HttpSession.h"
#include "net/LoopbackSettings.h"

namespace {

// The largest patch-path file accepted; larger ones are refused before any of
// the body is read.
constexpr uint32_t kMaxPatchPathLength = 1u << 20;

}  // namespace

bool FetchPatchPath(KHttpSession& session, const std::string& url, KHttpSession::Redirects redirects,
                    std::string& patchHost,
                    std::string& patchPath, std::string* why) {
  const auto fail = [why](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  std::string host;
  std::string path;
  if (!SplitUrl(url, host, path)) return fail("not an http URL: " + url);
  if (!session.Connect(host, net::ServerPort())) return fail(session.FailureReason());
  KHttpSession::Reply reply;
  if (!session.OpenRequest(path, -1, -1, &reply, redirects)) {
    return fail(session.FailureReason());
  }
  const uint32_t length = reply.length;
  if (length > kMaxPatchPathLength) session.NoteRefusal(std::to_string(length) + " bytes, more than the file may have");
  std::string body;
  const bool read = length <= kMaxPatchPathLength && session.ReadToStream(body, nullptr);
  const std::string reason = session.FailureReason();
  session.CloseConnection();
  if (!read) return fail(reason);
  // A server the session cannot connect to (a host name it refuses) was not
  // found: this attempt fails and the previous address stays.
  std::string serverHost, serverPath;
  if (!ParsePatchPath(body, serverHost, serverPath)) return fail("GET " + path + ": the file names no patch server");
  if (!session.Connect(serverHost, net::ServerPort())) {
    return fail("GET " + path + ": the patch server it names cannot be connected to");
  }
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
