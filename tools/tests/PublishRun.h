// Runs ostrend-publish in the test's own process and keeps what it printed.
#pragma once
#include <sstream>
#include <string>
#include <vector>

#include "tools/Publish.h"

namespace publishtest {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// args without the program name.
inline Outcome Publish(std::vector<std::string> args) {
  args.insert(args.begin(), "ostrend-publish");
  std::ostringstream out, err;
  const int status = RunPublish(args, out, err, false);
  return {status, out.str(), err.str()};
}

}  // namespace publishtest
