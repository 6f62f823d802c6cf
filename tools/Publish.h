// ostrend-publish: the publisher's tool. The program's main only forwards here.
#pragma once
#include <ostream>
#include <string>
#include <vector>

// Parses args (the program name first) and runs the chosen subcommand. --help
// anywhere prints help to out and gives 0; a usage error gives one line on err
// and 2; a failure one line on err and 1.
int RunPublish(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               bool showProgress);
