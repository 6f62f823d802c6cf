// ostrend-publish: the publisher's tool. Everything lives in the library
// (tools/Publish.h); progress is drawn only for someone watching a terminal.
#include <iostream>
#include <string>
#include <vector>

#include "platform/Arguments.h"
#include "platform/Console.h"
#include "tools/Publish.h"

int main() {
  // As the system holds them (UTF-16 on Windows), in UTF-8: the file names
  // among them are used as given, whatever the system's code page.
  const std::vector<std::string> args = platform::OwnArguments();
  return RunPublish(args, std::cout, std::cerr, platform::StdoutIsTerminal());
}
