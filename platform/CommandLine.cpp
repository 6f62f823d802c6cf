// Command lines by the Windows rules: the same text on every system.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/Arguments.h"
#include "platform/Paths.h"
#include "platform/Process.h"

namespace platform {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = commandLine.size();
  while (true) {
    while (i < n && IsBlank(commandLine[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    // Backslashes are literal unless a quote follows: 2n of them and a quote give n backslashes
    // and toggle quoting, and 2n+1 give n backslashes and a literal quote.
    while (i < n && (quoted || !IsBlank(commandLine[i]))) {
      size_t slashes = 0;
      while (i < n && commandLine[i] == '\\') ++slashes, ++i;
      if (i < n && commandLine[i] == '"') {
        arg.append(slashes / 2, '\\');
        if (slashes % 2 == 1) {
          arg += '"';
        } else if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
          arg += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(slashes, '\\');
        // A blank outside quotes is left unread, and it ends the argument.
        if (i < n && (quoted || !IsBlank(commandLine[i]))) arg += commandLine[i++];
      }
    }
    // The argument is pushed even when empty, so "" gives one empty argument.
    args.push_back(std::move(arg));
  }
  return args;
}

std::string QuoteArgument(const std::string& argument, bool always) {
  // An empty argument is always quoted, so it survives a split.
  if (!always && !argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  size_t slashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    quoted.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    quoted += c;
  }
  quoted.append(slashes * 2, '\\');
  return quoted + "\"";
}

std::string ArgumentsOfCommandLine(const std::string& commandLine) {
  size_t i = 0;
  bool quoted = false;
  // Here quotes only toggle, so "C:\my app\x.exe" -v gives -v.
  for (; i < commandLine.size() && (quoted || !IsBlank(commandLine[i])); ++i) {
    if (commandLine[i] == '"') quoted = !quoted;
  }
  while (i < commandLine.size() && IsBlank(commandLine[i])) ++i;
  return commandLine.substr(i);
}

std::string JoinCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) line += ' ';
    line += QuoteArgument(arguments[i]);
  }
  return line;
}

std::string ProgramCommandLine(const std::string& program, const std::string& arguments) {
  // The program is always quoted, even when it has no blanks.
  return QuoteArgument(NativePath(program), true) + " " + arguments;
}

}  // namespace platform
