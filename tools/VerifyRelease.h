// Checks a release folder the way the patcher would judge it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Reads patchinfo.xml (signature under publicKey, DER X.509) and checkvek.xml of
// release, and its manifest when it has one (signature, agreement with the patch
// info), then checks every listed file: present under its exact name, with the
// listed fingerprint, for a file in a folder with its check-list digest, and
// with the manifest's SHA-256 (the first of these that fails is reported). Each
// difference is one line in *differences. True only when there is none.
// *serial (optional) gets the manifest's serial, or stays as it is without one.
bool VerifyRelease(const std::string& release, std::string_view publicKey,
                   std::vector<std::string>* differences, bool* hasManifest = nullptr,
                   uint64_t* serial = nullptr);
