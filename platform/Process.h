// Starting other programs from a command line written by the system's rules.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Splits a command line as the system's original platform does: blanks and tabs
// separate arguments outside double quotes; 2n backslashes before a quote give n
// backslashes and the quote delimits, 2n+1 give n backslashes and a literal
// quote; other backslashes are literal; "" inside quotes is a literal quote.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Starts the program named at the start of commandLine in workingFolder with the
// inherited environment, and does not wait. The program is a system path; when
// it is not quoted and contains blanks, the successive prefixes ending before a
// blank are tried in order and the first existing file is the program. A file
// that starts with "MZ" is run through wine when wine is on PATH. Returns 0, or
// an error code (kErrorFileNotFound when no program is found).
uint32_t StartProcess(const std::string& commandLine, const std::string& workingFolder);

}  // namespace platform
