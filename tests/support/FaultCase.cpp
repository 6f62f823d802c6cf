/*
 * Reads a fault case file made of <name> … </name> sections and fills a FaultCase from them;
 * outside a section only blank lines and lines starting with # are allowed. A reply section
 * becomes raw response bytes, with CRLF head lines and %repeat macros expanded in the body.
 * Script, client and patcher lines are parsed into steps and checks by the helpers below. Reply
 * and ReplyFor later put the real port into those bytes, choosing a per-path reply by the
 * request's path. A malformed number anywhere makes std::stoi or std::stoul throw, and
 * LoadFaultCase reports that as "bad number".
 */
#include "tests/support/FaultCase.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <sstream>
#include <system_error>
#include <utility>

#include "tests/support/TempDir.h"

namespace testsupport {

namespace {

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // Moving past the inserted text by to.size() keeps a replacement that contains `from` from being
  // matched again.
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// %repeat[N x TEXT]% macros.
bool Expand(std::string& text, std::string& error) {
  // Each pass searches from the start, so a unit that itself holds "%repeat[" is expanded on a
  // later pass. For example, "a%repeat[3 x ab]%z" becomes "aababababz".
  for (size_t at; (at = text.find("%repeat[")) != std::string::npos;) {
    const size_t close = text.find("]%", at);
    if (close == std::string::npos) {
      error = "unclosed %repeat";
      return false;
    }
    const std::string inside = text.substr(at + 8, close - at - 8);
    const size_t x = inside.find(" x ");
    if (x == std::string::npos) {
      error = "bad %repeat: " + inside;
      return false;
    }
    // A count that is not a number throws here, and LoadFaultCase catches that exception.
    const size_t count = std::stoul(inside.substr(0, x));
    const std::string unit = inside.substr(x + 3);
    std::string repeated;
    repeated.reserve(count * unit.size());
    for (size_t i = 0; i < count; ++i) repeated += unit;
    text.replace(at, close + 2 - at, repeated);
  }
  return true;
}

// Head lines up to the first blank line get CRLF; the body stays as written.
bool ReplyBytes(const std::vector<std::string>& lines, std::string& out, std::string& error) {
  // For lines {"HTTP/1.1 200 OK", "", "hi", "there"} the result is "HTTP/1.1 200
  // OK\r\n\r\nhi\nthere". The body has no trailing newline, so Content-Length can be counted
  // exactly. If there is no blank line, every line is head and no blank CRLF is added.
  size_t i = 0;
  std::string head;
  for (; i < lines.size() && !lines[i].empty(); ++i) head += lines[i] + "\r\n";
  std::string body;
  if (i < lines.size()) {
    head += "\r\n";
    for (size_t j = i + 1; j < lines.size(); ++j) body += (j > i + 1 ? "\n" : "") + lines[j];
  }
  if (!Expand(body, error)) return false;
  out = head + body;
  return true;
}

// The caller passes only non-empty word lists, so w[0] always exists. A bare "send" stores
// std::string::npos as its amount, and "send head" is matched before the general send case.
bool ParseStep(const std::vector<std::string>& w, FaultStep& step) {
  using Kind = FaultStep::Kind;
  if (w[0] == "send" && w.size() == 2 && w[1] == "head") {
    step = {Kind::SendHead};
  } else if (w[0] == "send" && w.size() <= 2) {
    step = {Kind::Send, w.size() == 2 ? std::stoul(w[1]) : std::string::npos, 0};
  } else if (w[0] == "wait" && w.size() == 2) {
    step = {Kind::Wait, 0, static_cast<uint32_t>(std::stoul(w[1]))};
  } else if (w[0] == "trickle" && w.size() == 3) {
    step = {Kind::Trickle, std::stoul(w[1]), static_cast<uint32_t>(std::stoul(w[2]))};
  } else if (w[0] == "stall" && w.size() == 1) {
    step = {Kind::Stall};
  } else if (w[0] == "close" && w.size() == 1) {
    step = {Kind::Close};
  } else {
    return false;
  }
  return true;
}

// Syntax is "KIND [START LENGTH] ok|fail OPTION…". Only "range" takes the two numbers, so its
// minimum is four words. Any option other than within=, status=, body= or nofollow rejects the
// whole line.
bool ParseClient(const std::string& line, FaultClientCheck& check) {
  const std::vector<std::string> w = Words(line);
  check.line = line;
  size_t i = 0;
  if (w.empty()) return false;
  check.kind = w[i++];
  if (check.kind == "range") {
    if (w.size() < 4) return false;
    check.start = std::stoi(w[i++]);
    check.length = std::stoi(w[i++]);
  } else if (check.kind != "head" && check.kind != "document" && check.kind != "file") {
    return false;
  }
  if (i >= w.size() || (w[i] != "ok" && w[i] != "fail")) return false;
  check.ok = w[i++] == "ok";
  for (; i < w.size(); ++i) {
    const std::string& option = w[i];
    if (option.rfind("within=", 0) == 0) check.withinMs = static_cast<uint32_t>(std::stoul(option.substr(7)));
    else if (option.rfind("status=", 0) == 0) check.status = std::stoll(option.substr(7));
    else if (option.rfind("body=", 0) == 0) check.checkBody = true, check.body = option.substr(5);
    else if (option == "nofollow") check.refuseRedirects = true;
    else return false;
  }
  return true;
}

// The key ends at the first space, so a value such as a message may itself contain spaces. Every
// line writes into the same check, and a repeated key overwrites the earlier value.
bool ParsePatcher(const std::string& line, FaultPatcherCheck& check) {
  const size_t space = line.find(' ');
  if (space == std::string::npos) return false;
  const std::string key = line.substr(0, space), value = line.substr(space + 1);
  check.present = true;
  if (key == "target") check.target = value;
  else if (key == "times") check.times = std::stoi(value);
  else if (key == "exit") check.exitStatus = std::stoi(value);
  else if (key == "message") check.message = value;
  else if (key == "within") check.withinMs = static_cast<uint32_t>(std::stoul(value));
  else return false;
  return true;
}

}  // namespace

FaultReply FaultCase::Reply(uint16_t port) const {
  FaultReply out;
  // Port 1 is never served on loopback by these tests.
  out.bytes = Replace(Replace(reply, "%port%", std::to_string(port)), "%otherport%", "1");
  // The script is attached only to the main reply.
  out.script = script;
  return out;
}

// A reply registered for the request's path is returned without any script. Every other path falls
// back to Reply.
FaultReply FaultCase::ReplyFor(const std::string& requestHead, uint16_t port) const {
  const auto own = pathReplies.find(FaultServer::PathOf(requestHead));
  if (own == pathReplies.end()) return Reply(port);
  FaultReply out;
  out.bytes = Replace(Replace(own->second, "%port%", std::to_string(port)), "%otherport%", "1");
  return out;
}

// An empty section name means the parser is outside any section. Only the exact "</name>" line
// closes a section, so other tag-like lines inside it are kept as content. Repeated info sections
// append, repeated script and client sections add lines, and a repeated reply overwrites the
// earlier one. On failure, out keeps whatever was parsed so far.
bool LoadFaultCase(const std::string& path, FaultCase& out, std::string& error) {
  out = FaultCase{};
  out.name = std::filesystem::path(path).stem().string();
  std::istringstream in(ReadFile(path));
  std::string section, replyPath;
  std::vector<std::string> lines;
  bool sawReply = false;
  try {
    for (std::string line; std::getline(in, line);) {
      if (section.empty()) {
        if (line.empty() || line[0] == '#') continue;
        // Three characters is the shortest possible tag, "<x>".
        if (line.size() < 3 || line.front() != '<' || line.back() != '>') {
          error = "text outside a section: " + line;
          return false;
        }
        section = line.substr(1, line.size() - 2);
        replyPath.clear();
        // "reply path=/x" is turned into section "reply", so it is closed by "</reply>".
        if (section.rfind("reply path=", 0) == 0) {
          replyPath = section.substr(11);
          section = "reply";
        }
        lines.clear();
        continue;
      }
      if (line != "</" + section + ">") {
        lines.push_back(line);
        continue;
      }
      if (section == "info") {
        for (const auto& l : lines) out.info += l + "\n";
      } else if (section == "reply") {
        std::string bytes;
        if (!ReplyBytes(lines, bytes, error)) return false;
        if (replyPath.empty()) {
          out.reply = bytes;
          sawReply = true;
        } else {
          out.pathReplies[replyPath] = bytes;
        }
      } else if (section == "script") {
        for (const auto& l : lines) {
          const auto w = Words(l);
          if (w.empty()) continue;
          FaultStep step;
          if (!ParseStep(w, step)) {
            error = "bad script step: " + l;
            return false;
          }
          out.script.push_back(step);
        }
      } else if (section == "client") {
        for (const auto& l : lines) {
          if (Words(l).empty()) continue;
          FaultClientCheck check;
          if (!ParseClient(l, check)) {
            error = "bad client line: " + l;
            return false;
          }
          out.client.push_back(check);
        }
      } else if (section == "patcher") {
        for (const auto& l : lines) {
          if (!l.empty() && !ParsePatcher(l, out.patcher)) {
            error = "bad patcher line: " + l;
            return false;
          }
        }
      } else {
        error = "unknown section: " + section;
        return false;
      }
      section.clear();
    }
  } catch (const std::exception& e) {
    error = std::string("bad number: ") + e.what();
    return false;
  }
  if (!section.empty()) {
    error = "unclosed section: " + section;
    return false;
  }
  // Path replies alone do not count; a case must have a path-less reply section.
  if (!sawReply) {
    error = "no reply";
    return false;
  }
  return true;
}

// The error_code overload makes a missing faults folder yield an empty list instead of throwing.
// Sorting gives the cases a fixed run order.
std::vector<std::string> FaultCaseFiles() {
  std::vector<std::string> files;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(OSTREND_SOURCE_DIR "/tests/faults", ignored)) {
    if (entry.path().extension() == ".case") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace testsupport
