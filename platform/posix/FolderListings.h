// The listings of folders behind the case-insensitive lookup (Paths.cpp), kept
// current by the system's change notices; what tests need to see of them.
#pragma once
#include <cstdint>
#include <string>
#include <sys/stat.h>

namespace platform {

// ResolvePath that also tells what it found at the path it returns, without
// following a link there: *found is true and *entry filled when that name
// exists (the caller then needs no lstat of its own).
std::string ResolvePath(const std::string& path, struct stat* entry, bool* found);

#ifdef OSTREND_TEST_HOOKS
// How many folder listings ResolvePath has read so far (a watched folder is
// read once; one that cannot be watched, for every lookup).
uint64_t FolderScans();
// Lets folders be watched (the default) or not: without watching, every
// lookup reads its folder. For tests of both ways.
void AllowFolderWatching(bool allowed);
#endif

}  // namespace platform
