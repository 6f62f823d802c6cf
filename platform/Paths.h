// Paths as the system writes them: "\" (or "/") between components. The layer maps
// them onto the POSIX file system, matching names without regard to letter case
// where a path does not exist exactly as written.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

// Turns every "\" into "/" and folds repeated separators; nothing else changes.
std::string ToSlashes(const std::string& path);

// The POSIX path of a system path. A path that exists as written is returned as
// written (in slash form). Otherwise each component is looked up in its folder:
// the exact name first, else the first entry in byte order that equals it without
// regard to ASCII letter case. Components that do not exist keep the letters
// given, so new files and folders get the name as written. Relative paths stay
// relative to the current folder.
std::string ResolvePath(const std::string& path);

// A system path as other programs of this system take it, for a command line:
// on Windows with "\" only (never the "\\?\" form), elsewhere with "/";
// repeated separators folded. The letters are kept as given.
std::string NativePath(const std::string& path);

// The text after the last "\" or "/" (the whole path when there is none).
std::string BaseName(const std::string& path);
// Everything up to, not including, the last "\" or "/" (empty when there is none).
std::string FolderOf(const std::string& path);

}  // namespace platform
