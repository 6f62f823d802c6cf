// This program's own command line, as the system hands it over. Either entry
// point (main, or a Windows program's wWinMain, which gets no split arguments)
// asks here instead of reading argv, whose narrow text on Windows is in the
// system's code page and loses what that cannot hold.
#pragma once
#include <string>
#include <vector>

namespace platform {

// The arguments after the program's own name, as one command line by the
// command-line rules (Process.h), in UTF-8. On Windows it is the text of the
// process's own command line (GetCommandLineW) from its first argument on,
// unchanged; elsewhere the arguments quoted by JoinCommandLine. "" without
// arguments.
std::string OwnCommandLine();
// The program's arguments in UTF-8, its own name first: on Windows the
// system's split of its command line (CommandLineToArgvW).
std::vector<std::string> OwnArguments();

// What follows the program's name in a whole command line, and the blanks
// after it: the program's name ends at the first blank or tab outside double
// quotes, which only toggle there (no backslash escapes), as the system reads
// a program's own name.
std::string ArgumentsOfCommandLine(const std::string& commandLine);
// The arguments as one command line: each quoted by QuoteArgument and joined
// by one blank, so that SplitCommandLine gives them back. The bytes are kept
// whether or not they are valid text.
std::string JoinCommandLine(const std::vector<std::string>& arguments);

}  // namespace platform
