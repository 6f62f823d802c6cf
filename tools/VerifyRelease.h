// Checks a release folder the way the patcher would judge it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// Reads patchinfo.xml (signature under publicKey, DER X.509) and checkvek.xml of
// release, then checks every listed file: present under its exact name, with the
// listed fingerprint, and, for a file in a folder, with its check-list digest.
// Each difference is one line in *differences. True only when there is none.
bool VerifyRelease(const std::string& release, std::string_view publicKey,
                   std::vector<std::string>* differences);
