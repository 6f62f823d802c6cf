// What a folder is, rather than the path by which it is reached.
#pragma once
#include <string>

namespace platform {

// A text naming the folder itself: the same through every path that reaches
// it (another drive letter or mount, a link, other letter case), different
// for another folder while both exist. On POSIX the device and the inode; on
// Windows the volume's serial number and the folder's file index. False, with
// LastError() set, when the folder cannot be reached.
bool FolderIdentity(const std::string& folder, std::string* identity);

}  // namespace platform
