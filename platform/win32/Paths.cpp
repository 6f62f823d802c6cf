#include "platform/Paths.h"

namespace platform {

// The file system itself finds names without regard to letter case: only the
// separators change, to "\", repeated ones folded. A leading "\\" (a network
// path, or one in the "\\?\" form) is kept.
std::string ResolvePath(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/') c = '\\';
    if (c == '\\' && out.size() > 1 && out.back() == '\\') continue;
    out += c;
  }
  return out;
}

std::string NativePath(const std::string& path) {
  const std::string plain = ResolvePath(path);
  if (plain.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + plain.substr(8);
  if (plain.rfind("\\\\?\\", 0) == 0) return plain.substr(4);
  return plain;
}

}  // namespace platform
