// Time, processors and text conversion.
#pragma once
#include <cstdint>
#include <cstddef>
#include <string>

namespace platform {

// Milliseconds since an arbitrary start, wrapping at 2^32.
uint32_t TickCount();
void SleepMs(uint32_t milliseconds);
// Processors available to this process (at least 1).
unsigned ProcessorCount();

// The user's home folder ($HOME, else the user database's); "" when unknown.
std::string HomeFolder();
// The folder for the user's program state (logs): on Windows the local
// application data folder (%LOCALAPPDATA%); elsewhere $XDG_STATE_HOME when it
// is absolute, else $HOME/.local/state. "" when none can be told.
std::string UserStateFolder();
// Whether the two paths name the same existing folder (links followed).
bool SameFolder(const std::string& a, const std::string& b);
// Whether folder (an existing folder) is one that no game is installed in:
// the root of the file system or of a drive, and the user's home folder
// itself; on Windows also the Windows folder and every folder below it, and
// the program-files folders themselves (their subfolders are fine). Compared
// as the system identifies folders (links followed, any letter case).
bool IsSystemFolder(const std::string& folder);

// Narrow text is UTF-8 on this platform. A conversion that fails (invalid
// input) or yields nothing gives the empty text.
std::wstring NarrowToWide(const std::string& text);
std::string WideToNarrow(const std::wstring& text);
std::string WideToUtf8(const std::wstring& text);

// ASCII A-Z to a-z; every other byte unchanged.
std::string AsciiLower(std::string text);
std::string AsciiUpper(std::string text);
// Text from outside (a server, a document) as a log line may hold it: at most
// limit bytes, control bytes as "?".
std::string ShownText(std::string text, size_t limit = 200);

}  // namespace platform
