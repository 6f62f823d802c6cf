// The rules on names of an installation's files: the same on every system.
#include "platform/FileNames.h"

#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "platform/System.h"

namespace platform {

namespace {

// A component without the dots and blanks at its end, as Windows opens it.
std::string_view WithoutTrailingDots(std::string_view component) {
  const size_t keep = component.find_last_not_of(". ");
  return component.substr(0, keep == std::string_view::npos ? 0 : keep + 1);
}

bool EndsWith(std::string_view text, std::string_view ending) {
  return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

// The names Windows gives to devices: in every folder, with any extension,
// the name opens the device instead of a file.
bool IsDeviceName(std::string_view component) {
  // The name before its first dot, without the blanks at its end.
  std::string_view stem = component.substr(0, component.find('.'));
  const size_t keep = stem.find_last_not_of(' ');
  stem = stem.substr(0, keep == std::string_view::npos ? 0 : keep + 1);
  const std::string lower = AsciiLower(std::string(stem));
  for (const char* device : {"con", "prn", "aux", "nul", "conin$", "conout$"}) {
    if (lower == device) return true;
  }
  if (lower.size() < 4 || (lower.compare(0, 3, "com") != 0 && lower.compare(0, 3, "lpt") != 0)) return false;
  const std::string_view number = std::string_view(lower).substr(3);
  // A digit, or a superscript one, two or three (U+00B9, U+00B2, U+00B3 in UTF-8).
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

// What is wrong with one component; null when nothing is.
const char* ComponentRefusal(std::string_view component) {
  if (component.empty()) return "an empty name between separators";
  if (WithoutTrailingDots(component).empty()) return "a name of dots and blanks only names a folder";
  if (component.back() == '.' || component.back() == ' ') return "a name that ends with a dot or a blank";
  if (component.size() > kMaxComponentBytes) return "a name longer than 255 bytes";
  for (const char c : component) {
    if (static_cast<unsigned char>(c) < 0x20) return "a control character";
    if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
      return "a character Windows does not allow in names (< > : \" | ? *)";
    }
  }
  if (IsDeviceName(component)) return "a device name on Windows (CON, PRN, AUX, NUL, COM1, LPT1 and the like)";
  return nullptr;
}

// The name ends like a file the patcher keeps beside an installation's files:
// a partial, a temporary file, or the record of either.
bool EndsLikeOwnFile(std::string_view lastComponent) {
  std::string lower = AsciiLower(std::string(lastComponent));
  if (EndsWith(lower, kRecordSuffix)) lower.resize(lower.size() - (sizeof kRecordSuffix - 1));
  return EndsWith(lower, kPartialSuffix) || EndsWith(lower, kTemporarySuffix);
}

// "~" and 16 hexadecimal digits.
constexpr size_t kTagLength = 17;

// FNV-1a, 64 bits: stable across runs and systems.
uint64_t NameHash(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

}  // namespace

std::string InstallNameRefusal(std::string_view name) {
  if (name.empty()) return "an empty name";
  if (name.front() == '\\' || name.front() == '/') return "a name from the root of a drive";
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) {
    return "a name with a drive letter";
  }
  size_t start = 0;
  std::string_view last;
  while (true) {
    const size_t end = name.find_first_of("\\/", start);
    last = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (const char* why = ComponentRefusal(last)) return why;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (EndsLikeOwnFile(last)) return "a name that ends like the patcher's own files (.part, .tmp, .info)";
  if (const std::string key = FileNameKey(name); key == kInstallationStateName || key == kKeptReleaseName) {
    return "the name of the patcher's own record";
  }
  return {};
}

bool IsSafeRelativePath(std::string_view name) { return InstallNameRefusal(name).empty(); }

std::string FileNameKey(std::string_view name) {
  std::string key;
  size_t start = 0;
  while (true) {
    const size_t end = name.find_first_of("\\/", start);
    const std::string_view component =
        name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (start > 0) key += '/';
    key += AsciiLower(std::string(WithoutTrailingDots(component)));
    if (end == std::string_view::npos) return key;
    start = end + 1;
  }
}

std::string SiblingPath(const std::string& path, std::string_view suffix, size_t reserve) {
  const size_t cut = path.find_last_of("\\/");
  const size_t begin = cut == std::string::npos ? 0 : cut + 1;
  const std::string_view component = std::string_view(path).substr(begin);
  if (component.size() + suffix.size() + reserve <= kMaxComponentBytes) return path + std::string(suffix);
  char tag[kTagLength + 1];
  std::snprintf(tag, sizeof tag, "~%016llx", static_cast<unsigned long long>(NameHash(component)));
  const size_t taken = reserve + suffix.size() + kTagLength;
  size_t keep = taken < kMaxComponentBytes ? kMaxComponentBytes - taken : 0;
  // Never in the middle of a character: back over UTF-8 continuation bytes.
  while (keep > 0 && (static_cast<unsigned char>(component[keep]) & 0xC0) == 0x80) --keep;
  return path.substr(0, begin) + std::string(component.substr(0, keep)) + tag + std::string(suffix);
}

}  // namespace platform
