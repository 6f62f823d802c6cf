// Fault-server replies that serve one file as a static server would (206 for a
// range, 200 otherwise), so that a test can break just the reply it wants to.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/support/FaultServer.h"

namespace patchtest {

// The first and last byte of the request's "Range: bytes=first-last"; false
// when the request has no such header.
inline bool RequestedRange(const std::string& head, int64_t* first, int64_t* last) {
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const size_t at = lower.find("range:");
  if (at == std::string::npos) return false;
  long long a = 0, b = 0;
  if (std::sscanf(lower.c_str() + at, "range: bytes=%lld-%lld", &a, &b) != 2 &&
      std::sscanf(lower.c_str() + at, "range:bytes=%lld-%lld", &a, &b) != 2) {
    return false;
  }
  *first = a, *last = b;
  return true;
}

// The archive reader's own ranges: the header (from byte 0) and the table (from
// byte 72). Entry data always starts after the table.
inline bool IsArchiveHeadRange(int64_t first) { return first == 0 || first == 72; }
inline bool IsArchiveHeadRange(const std::string& loggedRange) {
  return loggedRange.rfind("bytes=0-", 0) == 0 || loggedRange.rfind("bytes=72-", 0) == 0;
}

// bytes as a static server sends them for head.
inline testsupport::FaultReply ServeFile(const std::string& head, const std::string& bytes) {
  int64_t first = 0, last = 0;
  if (!RequestedRange(head, &first, &last)) return {testsupport::FaultServer::Reply(200, bytes)};
  const std::string part = bytes.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
  const std::string range = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                            std::to_string(bytes.size()) + "\r\n";
  return {testsupport::FaultServer::Reply(206, part, range)};
}

}  // namespace patchtest
