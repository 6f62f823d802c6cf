#include "platform/Paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/System.h"
#include "platform/posix/FolderListings.h"

namespace platform {

namespace {

bool PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

#ifdef OSTREND_TEST_HOOKS
std::atomic<uint64_t> folderScans{0};
#endif

// Folder key: absolute, without a trailing "/" (but "/" itself). Empty for
// relative folders, which are not kept (the current folder may change).
std::string FolderKey(const std::string& folder) {
  if (folder.empty() || folder[0] != '/') return {};
  std::string key = folder;
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

bool SameVersion(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The entries of folders as they were last read, by their ASCII-lower-case
// name, so that looking up a name that does not exist as written costs one
// folder listing per change of the folder instead of one per lookup (a fresh
// installation otherwise reads a folder of n files n times over). A listing
// serves while its folder has the same identity and modification time; what
// this process adds or removes through the layer is entered at once. (A change
// by another program within the same tick of the folder's clock can go unseen,
// as it could between any lookup and the use of its result.)
class CFolderListings {
 public:
  std::string Find(const std::string& folder, const std::string& name) {
    const std::string key = FolderKey(folder);
    struct stat st;
    if (key.empty() || stat(key.c_str(), &st) != 0) return Scan(folder, name, nullptr);
    const std::string wanted = AsciiLower(name);
    std::lock_guard<std::mutex> hold(lock);
    auto found = listings.find(key);
    if (found == listings.end() || !SameVersion(found->second.version, st)) {
      if (listings.size() >= kMaxFolders) listings.clear();
      Listing& listing = listings[key];
      listing.version = st;
      listing.byLower.clear();
      Scan(key, name, &listing.byLower);
      found = listings.find(key);
    }
    const auto entry = found->second.byLower.find(wanted);
    return entry == found->second.byLower.end() ? std::string() : entry->second.front();
  }

  // This process made (added) or removed the entry at the absolute path real.
  void Changed(const std::string& real, bool added) {
    const size_t cut = real.find_last_of('/');
    if (cut == std::string::npos) return;
    const std::string key = FolderKey(cut == 0 ? std::string("/") : real.substr(0, cut));
    if (key.empty()) return;
    const std::string name = real.substr(cut + 1);
    std::lock_guard<std::mutex> hold(lock);
    const auto found = listings.find(key);
    if (found == listings.end()) return;
    struct stat st;
    if (stat(key.c_str(), &st) != 0) {
      listings.erase(found);
      return;
    }
    auto& byLower = found->second.byLower;
    const std::string lower = AsciiLower(name);
    bool changed = false;
    if (added) {
      changed = Insert(byLower, lower, name);
    } else if (auto entry = byLower.find(lower); entry != byLower.end()) {
      changed = std::erase(entry->second, name) > 0;
      if (entry->second.empty()) byLower.erase(entry);
    }
    // Only a change of this process's own moves the listing to the folder's
    // new time; otherwise a change by another program would be hidden.
    if (!changed) return;
    found->second.version = st;
  }

 private:
  static constexpr size_t kMaxFolders = 4096;
  // Lower-case name -> the entries named so, in byte order.
  using FoldedNames = std::unordered_map<std::string, std::vector<std::string>>;

  // False when name was listed already.
  static bool Insert(FoldedNames& byLower, const std::string& lower, const std::string& name) {
    std::vector<std::string>& names = byLower[lower];
    const auto at = std::lower_bound(names.begin(), names.end(), name);
    if (at != names.end() && *at == name) return false;
    names.insert(at, name);
    return true;
  }

  struct Listing {
    struct stat version {};
    FoldedNames byLower;
  };

  // Reads folder: the entry named like name (the first in byte order), and
  // every entry into *byLower when given.
  static std::string Scan(const std::string& folder, const std::string& name,
                          FoldedNames* byLower) {
#ifdef OSTREND_TEST_HOOKS
    ++folderScans;
#endif
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.empty() ? "." : folder.c_str()), closedir);
    if (!dir) return {};
    const std::string wanted = AsciiLower(name);
    std::string best;
    while (dirent* entry = readdir(dir.get())) {
      std::string candidate = entry->d_name;
      if (candidate == "." || candidate == "..") continue;
      const std::string lower = AsciiLower(candidate);
      if (lower == wanted && (best.empty() || candidate < best)) best = candidate;
      if (byLower) Insert(*byLower, lower, candidate);
    }
    return best;
  }

  std::mutex lock;
  std::unordered_map<std::string, Listing> listings;
};

CFolderListings& Listings() {
  static CFolderListings listings;
  return listings;
}

// The entry of folder whose name equals name without regard to ASCII case:
// the first such entry in byte order. Empty when there is none.
std::string FindFolded(const std::string& folder, const std::string& name) { return Listings().Find(folder, name); }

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

void NoteEntryAdded(const std::string& real) { Listings().Changed(real, true); }
void NoteEntryRemoved(const std::string& real) { Listings().Changed(real, false); }
#ifdef OSTREND_TEST_HOOKS
uint64_t FolderScans() { return folderScans.load(); }
#endif

std::string NativePath(const std::string& path) { return ToSlashes(path); }

}  // namespace platform
