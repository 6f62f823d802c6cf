// Program files. A file written by the system is not a program on this
// platform until it is marked as one; a patcher that replaces its own file
// marks the new copy before starting it.
#pragma once
#include <cstddef>
#include <string>

namespace platform {

// Lets whoever may read the file (a system path) also run it. False, with
// LastError() set, when the file cannot be changed.
bool MakeExecutable(const std::string& path);

// Whether the first bytes of a file make it a program on this platform: an
// ELF header or "#!" on POSIX; never on Windows, where any file may be run.
bool StartsLikeProgram(const char* head, size_t size);

// The release format carries no modes, so a file the patcher installs is
// marked runnable here (MakeExecutable) when it starts like a program, or when
// the file it is about to replace (replaced: a system path, "" for none) could
// be run, so that the mark is kept across replacements. fresh is the new file,
// not yet in place. Does nothing to anything but a plain file (a link is not
// followed), nor on Windows. False, with LastError() set, when fresh cannot be
// read or changed.
bool MarkIfProgram(const std::string& fresh, const std::string& replaced);

// Puts the file fresh in the place of target, the file of a program that may
// be running (the patcher's own). Where the system renames over such a file,
// one rename does it. On Windows the file of a running program can be renamed
// but not replaced: when the rename is refused, target is moved aside to
// "<target>.tmp" (replacing an older one), fresh takes its name, and the
// parked file is deleted when it can be (else a later run deletes it); when
// fresh cannot take the name, target is moved back. Only renames, nothing
// copied. False, with LastError() set, when target was not replaced.
bool ReplaceProgramFile(const std::string& fresh, const std::string& target);

}  // namespace platform
