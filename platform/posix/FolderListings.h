// What this process adds to or removes from folders through the layer, so that
// the listings behind the case-insensitive lookup (Paths.cpp) stay current
// without reading the folder again. real is the absolute POSIX path of the entry.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

void NoteEntryAdded(const std::string& real);
void NoteEntryRemoved(const std::string& real);
#ifdef OSTREND_TEST_HOOKS
// How many folder listings ResolvePath has read so far (for tests: a folder is
// read again only after it changed other than through this layer).
uint64_t FolderScans();
#endif

}  // namespace platform
