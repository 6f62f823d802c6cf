// Fault cases as data files (tests/faults/*.case): the exact reply bytes a
// scripted server sends, the timed script it sends them by, and what a client
// must do about it. Sections, each opened and closed by a tag on its own line:
//
//   <info>      what the case is (free text)
//   <reply>     the reply to any request: head lines up to the first blank
//               line (sent with CRLF line ends), then the body exactly as
//               written, without the last line break. %repeat[N x TEXT]%
//               stands for TEXT N times; %port% and %otherport% are put in by
//               the server (its own port, and one nobody listens on).
//   <reply path=/p>  the reply to requests for /p only (sent whole).
//   <script>    how the default reply is sent, one step a line: "send [N]",
//               "send head", "wait MS", "trickle N MS" (N bytes every MS ms), "stall",
//               "close". Without it, the reply is sent whole on a kept-alive
//               connection.
//   <client>    one read a line: "head", "document", "file" or
//               "range START LENGTH", then "ok" or "fail", then options:
//               within=MS (the read ends within MS ms), status=N (the value
//               OpenRequest gives back), body=TEXT (what was read), nofollow
//               (redirects off).
//   <patcher>   the real program, the default reply answering "target" the
//               first "times" times: "target PATH", "times N", "exit N",
//               "message TEXT", "within MS".
//
// Lines outside sections that start with "#" are comments.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/FaultServer.h"

namespace testsupport {

struct FaultClientCheck {
  std::string kind;  // head, document, file, range
  int32_t start = -1, length = -1;
  bool ok = false;
  uint32_t withinMs = 5000;
  int64_t status = -1;  // -1: not checked
  bool checkBody = false;
  std::string body;
  bool refuseRedirects = false;
  std::string line;  // as written, for messages
};

struct FaultPatcherCheck {
  bool present = false;
  std::string target;
  int times = 1;
  int exitStatus = 0;
  std::string message;
  uint32_t withinMs = 20000;
};

struct FaultCase {
  std::string name;  // the file's name without ".case"
  std::string info;
  std::string reply;
  std::map<std::string, std::string> pathReplies;
  std::vector<FaultStep> script;
  std::vector<FaultClientCheck> client;
  FaultPatcherCheck patcher;

  // The default reply with %port% and %otherport% put in, sent by the script.
  FaultReply Reply(uint16_t port) const;
  // The reply for a request head: the path's own, else the default.
  FaultReply ReplyFor(const std::string& requestHead, uint16_t port) const;
};

// Parses the case file at path; false with a reason on a malformed file.
bool LoadFaultCase(const std::string& path, FaultCase& out, std::string& error);
// The case files of tests/faults, sorted by name.
std::vector<std::string> FaultCaseFiles();

}  // namespace testsupport
