// URL splitting, document downloads and patch-file names.
#include <cstddef>

#include "net/Download.h"

#include <string>

bool SplitUrl(std::string url, std::string& host, std::string& path) {
  // The scheme is found by searching for any one character of "http://" in a
  // lower-cased copy: for an "http://" URL in any case that is position 0.
  std::string lower = url;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  size_t scheme = lower.find_first_of("http://");
  if (scheme == std::string::npos) return false;
  size_t hostStart = scheme + 7;
  if (hostStart >= url.size()) return false;
  size_t slash = url.find('/', hostStart);
  if (slash == std::string::npos) return false;
  host = url.substr(hostStart, slash - hostStart);
  path = url.substr(slash);
  return true;
}

bool DownloadDocument(KHttpSession& session, const std::string& path, KHttpSession::Redirects redirects,
                      std::string& document) {
  document.clear();
  KHttpSession::Reply reply;
  if (!session.OpenRequest(path, -1, -1, &reply, redirects)) return false;
  const uint32_t length = reply.length;
  // Refused before any of the body is read, so a hostile length costs nothing.
  if (length > kMaxDocumentLength) {
    session.NoteRefusal(std::to_string(length) + " bytes, more than a document may have");
    session.CloseRequest();
    return false;
  }
  bool ok = session.ReadToStream(document, nullptr);
  session.CloseRequest();
  if (!ok) document.clear();
  return ok;
}

std::string RemotePath(const std::string& patchPath, const std::string& relativePath) {
  // Every byte but the unreserved characters is sent as %XX, so that a blank,
  // "#", "?", "%" or a byte beyond ASCII in a name reaches the server as part
  // of the name.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string remote = patchPath;
  remote.reserve(patchPath.size() + relativePath.size());
  for (const char c : relativePath) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '/') {
      remote += '/';
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~') {
      remote += c;
    } else {
      remote += '%';
      remote += kHex[byte >> 4];
      remote += kHex[byte & 0xF];
    }
  }
  return remote;
}
