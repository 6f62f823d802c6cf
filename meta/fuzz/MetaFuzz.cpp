// Feeds arbitrary bytes to what reads the patch server's documents. The first
// byte chooses the reader: 0 the patch-path file, 1 the patch info (every
// non-empty signature verifies in this build), 2 the check list, 3 Base64, 4 the
// file-name rules. Beyond not crashing, each checks the promises its reader
// makes and aborts when one is broken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "meta/PatchInfoDoc.h"
#include "meta/PatchPath.h"
#include "meta/Signature.h"
#include "platform/FileNames.h"

namespace {

void Require(bool promise) {
  if (!promise) std::abort();
}

void PatchPathFile(const std::string& body) {
  std::string host = "unchanged", path = "unchanged";
  if (ParsePatchPath(body, host, path)) {
    // The host may come out empty (Connect refuses that); the path is a folder.
    Require(!path.empty() && path.front() == '/' && path.back() == '/');
  } else {
    Require(host == "unchanged" && path == "unchanged");
  }
}

// Every name of a document that reads is safe, and no two are the same file.
void PatchInfoDocument(const std::string& document) {
  PatchInfo info;
  std::string why;
  if (!ParsePatchInfo(document, CompiledPublicKey(), info, nullptr, &why)) {
    Require(info.files.empty() && !why.empty());
    return;
  }
  Require(!info.files.empty());
  std::set<std::string> keys;
  for (const auto& [name, print] : info.files) {
    Require(IsSafeRelativePath(name));
    Require(keys.insert(FileNameKey(name)).second);
  }
}

void CheckList(const std::string& document) {
  PatchInfo info;
  ParseCheckList(document, info);
}

// Whatever the text, what it decodes to comes back from its own encoding.
void Base64(const std::string& text) {
  const std::string bytes = DecodeBase64(text);
  Require(bytes.size() <= text.size());
  Require(DecodeBase64(EncodeBase64(bytes)) == bytes);
}

// A safe name has a key with as many components, none of them empty, "." or
// "..", and the key is its own key; a name with ".." or "." as a component is
// never safe. Every component of a safe name fits a file system and holds
// nothing Windows refuses, and the names the patcher puts beside it (its
// partial and the partial's record, a temporary file) fit too and are never
// safe themselves, so no release can name them.
void FileName(const std::string& name) {
  const bool safe = IsSafeRelativePath(name);
  Require(safe == platform::InstallNameRefusal(name).empty());
  const std::string key = FileNameKey(name);
  if (!safe) return;
  Require(FileNameKey(key) == key);
  Require(!key.empty() && key.front() != '/' && key.back() != '/');
  Require(key.find("//") == std::string::npos);
  const std::string slashed = "/" + key + "/";
  Require(slashed.find("/../") == std::string::npos && slashed.find("/./") == std::string::npos);
  size_t separators = 0;
  for (char c : name) separators += c == '\\' || c == '/';
  size_t keySeparators = 0;
  for (char c : key) keySeparators += c == '/';
  Require(separators == keySeparators);
  for (const char c : name) {
    Require(static_cast<unsigned char>(c) >= 0x20 && std::string_view("<>:\"|?*").find(c) == std::string_view::npos);
  }
  const std::string partial = platform::SiblingPath(name, platform::kPartialSuffix, 5);
  for (const std::string& own : {partial, partial + platform::kRecordSuffix,
                                 platform::SiblingPath(name, platform::kTemporarySuffix)}) {
    const size_t cut = own.find_last_of("\\/");
    Require(own.size() - (cut == std::string::npos ? 0 : cut + 1) <= platform::kMaxComponentBytes);
    Require(!IsSafeRelativePath(own));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const uint8_t mode = data[0] % 5;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (mode) {
    case 0: PatchPathFile(input); break;
    case 1: PatchInfoDocument(input); break;
    case 2: CheckList(input); break;
    case 3: Base64(input); break;
    case 4: FileName(input); break;
  }
  return 0;
}
