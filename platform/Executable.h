// Program files. A file written by the system is not a program on this
// platform until it is marked as one; a patcher that replaces its own file
// marks the new copy before starting it.
#pragma once
#include <string>

namespace platform {

// Lets whoever may read the file (a system path) also run it. False, with
// LastError() set, when the file cannot be changed.
bool MakeExecutable(const std::string& path);

}  // namespace platform
