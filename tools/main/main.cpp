// ostrend-publish: the publisher's tool. Everything lives in the library
// (tools/Publish.h); progress is drawn only for someone watching a terminal.
#include <iostream>
#include <string>
#include <vector>

#include "platform/Console.h"
#include "tools/Publish.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  return RunPublish(args, std::cout, std::cerr, platform::StdoutIsTerminal());
}
