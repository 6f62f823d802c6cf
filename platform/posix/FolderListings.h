// The listings of folders behind the case-insensitive lookup (Paths.cpp), kept
// current by the system's change notices; what tests need to see of them.
#pragma once
#include <cstdint>

namespace platform {

#ifdef OSTREND_TEST_HOOKS
// How many folder listings ResolvePath has read so far (a watched folder is
// read once; one that cannot be watched, for every lookup).
uint64_t FolderScans();
// Lets folders be watched (the default) or not: without watching, every
// lookup reads its folder. For tests of both ways.
void AllowFolderWatching(bool allowed);
#endif

}  // namespace platform
