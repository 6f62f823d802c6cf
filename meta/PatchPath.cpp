// The patch-path file: where the patch server is. The file on the download host
// holds the patch server's base URL between its first "<" and its last ">".
#include <string>

#include "app/Patcher.h"
#include "net/Download.h"
#include "ostrend/BuildConfig.h"

namespace {

// The largest patch-path file accepted; larger ones are refused before any of
// the body is read.
constexpr uint32_t kMaxPatchPathLength = 1u << 20;

}  // namespace

bool CPatcher::FetchPatchPath(std::string url, int noRedirect) {
  std::string host;
  std::string path;
  if (!SplitUrl(url, host, path)) return false;
  if (!session.Connect(host, buildconfig::kHttpPort)) return false;
  uint32_t length = 0;
  if (!session.OpenRequest(path, -1, -1, &length, static_cast<uint8_t>(noRedirect))) return false;
  std::string body;
  bool read = length <= kMaxPatchPathLength && session.ReadToStream(body, nullptr);
  session.CloseConnection();
  if (!read) return false;

  size_t open = body.find('<');
  size_t close = body.rfind('>');
  if (open == std::string::npos || close == std::string::npos) return false;
  // Used exactly as written: blanks and line breaks inside the brackets stay.
  std::string text = close > open ? body.substr(open + 1, close - open - 1) : body.substr(open + 1);
  if (!text.empty() && text.back() != '/') text += '/';
  if (!SplitUrl(text, patchHost, patchPath)) return false;
  session.Connect(patchHost, buildconfig::kHttpPort);
  return true;
}

bool CPatcher::Reconnect() {
  session.CloseRequest();
  session.CloseConnection();
  return session.Connect(patchHost, buildconfig::kHttpPort);
}
