// Handing over to other processes: the client through the anti-cheat loader,
// the restarted patcher, and ending a running game.
#pragma once
#include <string>

// The anti-cheat loader's file in the installation.
std::string LoaderPath(const std::string& installDir);
// The loader's arguments: the client file (installDir + clientPath, with the
// separators the system's programs take, platform::NativePath) in quotes by
// the command-line rules, so that any folder name splits back whole, one
// space, the arguments. The loader gets them after its own quoted path
// (platform::ProgramCommandLine), and is started by its file, never by a
// search that a part of the folder's name could answer.
std::string LoaderArguments(const std::string& installDir, const std::string& clientPath,
                            const std::string& arguments);
// Copies every "*.dl-" of folder's "data\supportfiles\" to "data\" as ".dll",
// replacing older copies; a copy that fails is skipped, and so is a link (with
// a line in the log). Always true.
bool InstallSupportFiles(std::string folder);
// Ends the processes of the windows titled "Ostrend", never this process nor one
// named by a window of another machine. A window whose process
// cannot be ended, or that stays, is tried once; there is a fixed bound on the
// passes. Without a display there is no window and it returns at once.
void CloseRunningGame();
