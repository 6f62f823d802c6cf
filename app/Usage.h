// The arguments that only ask about the program: the usage and the version.
// They are answered before anything else runs, and the run ends there.
#pragma once
#include <string>
#include <vector>

// The text to print when arguments (the program's own name first) ask for the
// usage (--help, -h) or the version (--version) as their first argument; ""
// when they do not, and the run goes on as usual. No client argument looks
// like these.
std::string InfoRequestText(const std::vector<std::string>& arguments);
