// Names of files in an installation, ruled the same way on every system: which
// relative names a release may carry (so that a release installs everywhere or
// nowhere), the one form that tells whether two names are the same file, and
// the names of the patcher's own files beside the installation's, which stay
// within the file systems' limit whatever the name they stand beside.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The longest name of one component, in bytes (UTF-8): what the POSIX file
// systems hold; Windows holds 255 UTF-16 units, never fewer characters.
inline constexpr size_t kMaxComponentBytes = 255;

// Endings of the patcher's own files beside an installation's files: a file
// downloaded whole while it arrives, the record beside it, and the temporary
// files (a rebuilt archive, the self-update's copies). A release never names
// a file that ends like one of them, nor their records.
inline constexpr char kPartialSuffix[] = ".part";
inline constexpr char kRecordSuffix[] = ".info";
inline constexpr char kTemporarySuffix[] = ".tmp";
// The patcher's own record of the installation, in its folder, and the
// release it accepted last, kept beside it.
inline constexpr char kInstallationStateName[] = "ostrend-patcher.state";
inline constexpr char kKeptReleaseName[] = "ostrend-patcher.release";
// The game's files that the patcher starts: the anti-cheat loader, which is
// handed the client. Relative names as a release lists them (lower case there).
inline constexpr char kLoaderName[] = "data\\xigncode\\xldr_Ostrend_NA_loader_x64.exe";
inline constexpr char kClientName[] = "data\\q5.exe";

// Why name, a relative file name as a release lists it ("\" or "/" between
// folders), cannot be installed on every system the patcher runs on; empty
// when it can. Refused: an empty or absolute name, a drive letter, an empty
// component, a component of dots and blanks only (it names a folder itself or
// its parent), one that ends with a dot or a blank (Windows drops them), one
// longer than kMaxComponentBytes, a character Windows does not allow in names
// (control characters and < > : " | ? *), a Windows device name (CON, PRN,
// AUX, NUL, COM0 to COM9, LPT0 to LPT9, and those with a superscript digit,
// CONIN$, CONOUT$; with or without an extension), and a name that ends like
// the patcher's own files or is one of its records of the installation.
std::string InstallNameRefusal(std::string_view name);
// The name can be installed: InstallNameRefusal gives nothing.
bool IsSafeRelativePath(std::string_view name);

// The file a safe relative name stands for, written one way for every spelling
// of it: components lower-cased (A to Z) with the dots and blanks at their end
// dropped, joined by "/". Two names with the same key are the same file on the
// file systems the patcher runs on.
std::string FileNameKey(std::string_view name);

// The path of a file of the patcher's own beside path: path with suffix
// appended to its last component. When that component, with room for reserve
// more bytes, would be longer than kMaxComponentBytes, its head is kept (cut
// between characters) and followed by "~" and 16 hexadecimal digits of a hash
// of the whole component, then suffix: a name of the same ending that no other
// name in the folder is likely to share, and the same for the same path.
std::string SiblingPath(const std::string& path, std::string_view suffix, size_t reserve = 0);

}  // namespace platform
