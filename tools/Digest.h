// File digests as the check list carries them.
#pragma once
#include <string>

// The 40 upper-case hexadecimal digits of CSHA1 over the file's content; false
// when the file cannot be opened.
bool FileDigest(const std::string& path, std::string* digest);
