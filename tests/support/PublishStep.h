// Small steps the end-to-end tests share: ostrend-publish run in the test's own
// process, and reading a program's output.
#pragma once
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/Publish.h"

namespace testsupport {

// Runs ostrend-publish with args (without the program's name); a failure is a
// test failure that shows what it printed. Its exit status.
inline int Publish(std::vector<std::string> args) {
  args.insert(args.begin(), "ostrend-publish");
  std::ostringstream out, err;
  const int status = RunPublish(args, out, err, false);
  EXPECT_EQ(status, 0) << err.str();
  return status;
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The lines of text, without their line ends ("\n" or "\r\n").
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace testsupport
