/*
 * Computes SHA-256 digests of whole files read through the platform file system, checks them
 * against a map of expected digests keyed by file name, and converts raw digest bytes to and from
 * hexadecimal text.
 */
#include "archive/StrongDigest.h"

#include <cryptopp/config_int.h>
#include <cryptopp/sha.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"

namespace {

// Files are hashed 1 MiB at a time, so memory use does not grow with file size.
constexpr uint32_t kReadBlock = 1 << 20;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool FileSha256(const std::string& path, std::string* digest) {
  std::unique_ptr<platform::File> file = platform::Fs().Open(path, platform::OpenMode::Read);
  if (!file) return false;
  CryptoPP::SHA256 hash;
  std::vector<uint8_t> block(kReadBlock);
  while (true) {
    uint32_t got = 0;
    // A read failure mid-file returns false with digest left as it was; a read of 0 bytes marks
    // the end.
    if (!file->Read(block.data(), kReadBlock, &got)) return false;
    if (got == 0) break;
    hash.Update(block.data(), got);
  }
  // Sizing the string to 32 bytes first lets Final write the digest straight into it.
  digest->assign(kSha256Length, '\0');
  hash.Final(reinterpret_cast<CryptoPP::byte*>(digest->data()));
  return true;
}

bool MatchesStrongDigest(const StrongDigestMap* digests, const std::string& path,
                         const std::string& name) {
  if (!digests) return true;
  std::string actual;
  // The name is checked first, so a file the map does not list is never read.
  return digests->count(name) && FileSha256(path, &actual) && StrongDigestHolds(digests, name, actual);
}

bool StrongDigestHolds(const StrongDigestMap* digests, const std::string& name, const std::string& sha256) {
  if (!digests) return true;
  const auto listed = digests->find(name);
  return listed != digests->end() && listed->second == sha256;
}

std::string HexText(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // High nibble, then low: byte 0xA7 gives "a7".
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

bool ParseHexText(const std::string& text, std::string* bytes) {
  if (text.size() % 2 != 0) return false;
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    // For "A7", high 10 and low 7 give 167; bytes is written only after every pair has parsed.
    out += static_cast<char>(high * 16 + low);
  }
  *bytes = std::move(out);
  return true;
}
