// The verified patch info: what a correct installation contains.
#pragma once
#include <map>
#include <string>

#include "archive/FileFingerprint.h"

struct PatchInfo {
  // Relative path of a client file (lower case, "\" between folders) -> expected fingerprint.
  FingerprintMap files;
  // File name without folders, as the check list writes it -> expected digest
  // text, kept encoded by CQ5SimpleEncryption::Encode.
  std::map<std::string, std::string> digests;
};
