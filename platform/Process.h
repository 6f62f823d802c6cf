// Starting other programs from a command line written by the system's rules.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Splits a command line by the Windows rules: blanks and tabs
// separate arguments outside double quotes; 2n backslashes before a quote give n
// backslashes and the quote delimits, 2n+1 give n backslashes and a literal
// quote; other backslashes are literal; "" inside quotes is a literal quote.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);
// One argument written so that SplitCommandLine gives it back unchanged: as it
// is when it needs no quotes (not empty, no blank, tab or quote) and always is
// false; otherwise in double quotes, with quotes escaped and the backslashes
// before a quote or the closing quote doubled.
std::string QuoteArgument(const std::string& argument, bool always = false);

// Starts the program named at the start of commandLine in workingFolder with the
// inherited environment, and does not wait. The program is a system path; when
// it is not quoted and contains blanks, the successive prefixes ending before a
// blank are tried in order and the first existing file is the program. A file
// that starts with "MZ" is run through wine when wine is on PATH. Returns 0, or
// an error code (kErrorFileNotFound when no program is found).
uint32_t StartProcess(const std::string& commandLine, const std::string& workingFolder);

// Replaces this program by the one commandLine names (found as StartProcess
// finds it), in workingFolder: the same process, with its terminal, its process
// group and its place under its parent. Returns only when that failed: the
// error code. Only when no other thread is left to disturb.
uint32_t ReplaceProcess(const std::string& commandLine, const std::string& workingFolder);

// Starts program, a system path taken exactly (never searched for, and no
// other file is found by a part of it), with arguments (a command line of
// their own), in workingFolder, and does not wait. On Windows the program
// gets the command line ProgramCommandLine makes; elsewhere its arguments are
// the program's file and the split arguments. The program gets no handle of this process. Returns 0 or an error
// code; kErrorFileNotFound when program is not there, and on Windows
// kErrorFilenameExcedRange when it is but its path or the working folder is
// too long for the system to start a program from.
uint32_t StartProgram(const std::string& program, const std::string& arguments, const std::string& workingFolder);
// As ReplaceProcess, for the program and arguments that StartProgram takes.
// On Windows the program gets this process's standard handles and no other.
uint32_t ReplaceWithProgram(const std::string& program, const std::string& arguments,
                            const std::string& workingFolder);
// The command line StartProgram and ReplaceWithProgram hand the program.
std::string ProgramCommandLine(const std::string& program, const std::string& arguments);

// This process's identifier.
uint32_t CurrentProcessId();

}  // namespace platform
