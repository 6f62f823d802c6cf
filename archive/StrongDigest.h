// SHA-256 digests of whole files, and the check of a written file against the
// digest its release lists for it.
#pragma once
#include <cstddef>
#include <map>
#include <string>

// The 32 bytes of a SHA-256 digest, as raw bytes.
inline constexpr size_t kSha256Length = 32;

// Relative file name (as the patch info lists it) -> the 32 raw bytes of the
// file's SHA-256. Read-only while workers use it.
using StrongDigestMap = std::map<std::string, std::string>;

// The SHA-256 of the file at path, read through the platform's file system;
// false when it cannot be opened or read to its end.
bool FileSha256(const std::string& path, std::string* digest);

// The check made before a written file replaces anything or is run. Without a
// map (the release lists no strong digests) every file passes. With one, the
// file at path must hash to the digest listed for name; a name the map does not
// list, or a file that cannot be read, fails.
bool MatchesStrongDigest(const StrongDigestMap* digests, const std::string& path,
                         const std::string& name);
// The same check for a file whose SHA-256 (32 raw bytes) is already known.
bool StrongDigestHolds(const StrongDigestMap* digests, const std::string& name, const std::string& sha256);

// Lower-case hexadecimal text of raw bytes, and back (exactly 2 digits a byte,
// either case; false for anything else).
std::string HexText(const std::string& bytes);
bool ParseHexText(const std::string& text, std::string* bytes);
