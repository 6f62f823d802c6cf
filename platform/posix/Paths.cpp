#include "platform/Paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "platform/System.h"

namespace platform {

namespace {

bool PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The entry of folder whose name equals name without regard to ASCII case:
// the first such entry in byte order. Empty when there is none.
std::string FindFolded(const std::string& folder, const std::string& name) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.empty() ? "." : folder.c_str()), closedir);
  if (!dir) return {};
  const std::string wanted = AsciiLower(name);
  std::string best;
  while (dirent* entry = readdir(dir.get())) {
    std::string candidate = entry->d_name;
    if (candidate.size() != name.size() || AsciiLower(candidate) != wanted) continue;
    if (best.empty() || candidate < best) best = candidate;
  }
  return best;
}

}  // namespace

std::string ResolvePath(const std::string& path) {
  const std::string slashed = ToSlashes(path);
  if (slashed.empty() || PathExists(slashed)) return slashed;

  // Walk the components; once one does not exist, the rest are kept as given.
  std::string resolved = slashed[0] == '/' ? "/" : "";
  size_t pos = slashed[0] == '/' ? 1 : 0;
  bool searching = true;
  while (pos <= slashed.size()) {
    size_t end = slashed.find('/', pos);
    if (end == std::string::npos) end = slashed.size();
    std::string component = slashed.substr(pos, end - pos);
    const bool trailing = end == slashed.size();
    if (!component.empty()) {
      std::string base = resolved;
      std::string candidate = base + component;
      if (searching && component != "." && component != ".." && !PathExists(candidate)) {
        std::string folded = FindFolded(base.empty() ? "." : base, component);
        if (folded.empty()) {
          searching = false;
        } else {
          candidate = base + folded;
        }
      }
      resolved = candidate;
      if (!trailing) resolved += '/';
    } else if (!trailing) {
      // an empty component only comes from a leading "/" handled above
    }
    if (trailing) break;
    pos = end + 1;
  }
  if (!slashed.empty() && slashed.back() == '/' && (resolved.empty() || resolved.back() != '/')) {
    resolved += '/';
  }
  return resolved;
}

}  // namespace platform
