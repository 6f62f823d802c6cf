#include "platform/Paths.h"

#include <compare>
#include <cstdint>
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/System.h"
#include "platform/ThreadSafety.h"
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
std::atomic<bool> watchingAllowed{true};

// Folder key: absolute, without a trailing "/" (but "/" itself). Empty for
// relative folders, which are not kept (the current folder may change).
std::string FolderKey(const std::string& folder) {
  if (folder.empty() || folder[0] != '/') return {};
  std::string key = folder;
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

// File systems whose folders other machines change: the system tells this
// one nothing of those changes, so no listing of theirs is kept.
bool IsSharedOverNetwork(const std::string& folder) {
  struct statfs fs {};
  if (statfs(folder.c_str(), &fs) != 0) return true;
  switch (static_cast<uint64_t>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x73757245:  // Coda
    case 0x5346414F:  // AFS
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x01161970:  // GFS2
    case 0x7461636F:  // OCFS2
      return true;
    default:
      return false;
  }
}

// The entries of folders as they were last read, by their ASCII-lower-case
// name, so that looking up a name that does not exist as written costs one
// folder listing instead of one per lookup (a fresh installation otherwise
// reads a folder of n files n times over). A listing is kept current by the
// system's change notices (inotify): every entry made, removed or renamed in
// the folder, by this process or any other, is entered before the listing
// answers again, so an answer is never older than the lookup. A folder that
// cannot be watched (no notices left, a file system shared over the network)
// is read again for every lookup.
class CFolderListings {
 public:
  std::string Find(const std::string& folder, const std::string& name) {
    const std::string key = FolderKey(folder);
    struct stat st;
    if (key.empty() || stat(key.c_str(), &st) != 0) return Scan(folder, name, nullptr);
    const std::string wanted = AsciiLower(name);
    platform::CMutexLock hold(lock);
    TakeNotices();
    auto found = listings.find(key);
    if (found != listings.end() && (found->second.device != st.st_dev || found->second.inode != st.st_ino)) {
      // Another folder now has this path.
      Drop(found);
      found = listings.end();
    }
    if (found == listings.end()) {
      if (listings.size() >= kMaxFolders) DropAll();
      const int watch = Watch(key);
      if (watch < 0) return Scan(key, name, nullptr);
      Listing& listing = listings[key];
      listing.watch = watch;
      listing.device = st.st_dev;
      listing.inode = st.st_ino;
      watched[watch].push_back(key);
      // Watched before it is read: what changes meanwhile arrives as notices,
      // which are entered once it has been read.
      Scan(key, name, &listing.byLower);
      TakeNotices();
      found = listings.find(key);
      if (found == listings.end()) return Scan(key, name, nullptr);
    }
    const auto entry = found->second.byLower.find(wanted);
    return entry == found->second.byLower.end() ? std::string() : entry->second.First(entry->first);
  }

  // For tests: whether folders may be watched (otherwise every lookup reads
  // its folder).
  void AllowWatching(bool allowed) {
    platform::CMutexLock hold(lock);
    watchingAllowed = allowed;
    if (!allowed) DropAll();
  }

 private:
  static constexpr size_t kMaxFolders = 4096;
  static constexpr uint32_t kNoticeMask =
      IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  // The entries of a folder named alike without regard to case. One written
  // in lower case is its key itself: most names are, and they are then held
  // once (a folder of 100,000 files made by the run is listed as it is made).
  struct Folded {
    bool asKey = false;               // an entry is named as the key
    std::vector<std::string> others;  // the rest, in byte order
    // The first entry in byte order.
    std::string First(const std::string& key) const {
      if (others.empty()) return key;
      return asKey ? std::min(key, others.front()) : others.front();
    }
  };
  // Lower-case name -> the entries named so.
  using FoldedNames = std::unordered_map<std::string, Folded>;
  struct Listing {
    int watch = -1;  // the inotify watch that keeps it current
    dev_t device = 0;
    ino_t inode = 0;
    FoldedNames byLower;
  };
  using ListingMap = std::unordered_map<std::string, Listing>;

  static void Insert(FoldedNames& byLower, const std::string& name) {
    std::string lower = AsciiLower(name);
    const bool asKey = lower == name;
    Folded& folded = byLower[std::move(lower)];
    if (asKey) {
      folded.asKey = true;
      return;
    }
    std::vector<std::string>& names = folded.others;
    const auto at = std::lower_bound(names.begin(), names.end(), name);
    if (at == names.end() || *at != name) names.insert(at, name);
  }
  static void Erase(FoldedNames& byLower, const std::string& name) {
    const auto entry = byLower.find(AsciiLower(name));
    if (entry == byLower.end()) return;
    if (entry->first == name) {
      entry->second.asKey = false;
    } else {
      std::erase(entry->second.others, name);
    }
    if (!entry->second.asKey && entry->second.others.empty()) byLower.erase(entry);
  }

  // A watch on the folder key, or -1 when it cannot be watched.
  int Watch(const std::string& key) OSTREND_REQUIRES(lock) {
    if (!watchingAllowed.load() || IsSharedOverNetwork(key)) return -1;
    if (notices < 0) notices = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notices < 0) return -1;
    return inotify_add_watch(notices, key.c_str(), kNoticeMask);
  }

  void Drop(ListingMap::iterator listing) OSTREND_REQUIRES(lock) {
    const int watch = listing->second.watch;
    const std::string key = listing->first;
    listings.erase(listing);
    auto keys = watched.find(watch);
    if (keys == watched.end()) return;
    std::erase(keys->second, key);
    if (!keys->second.empty()) return;
    watched.erase(keys);
    inotify_rm_watch(notices, watch);
  }

  void DropAll() OSTREND_REQUIRES(lock) {
    for (const auto& [watch, keys] : watched) inotify_rm_watch(notices, watch);
    watched.clear();
    listings.clear();
  }

  // Enters every change notice that has arrived into the listings.
  void TakeNotices() OSTREND_REQUIRES(lock) {
    if (notices < 0) return;
    alignas(struct inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = read(notices, buffer, sizeof buffer);
      if (got <= 0) return;  // nothing more (EAGAIN)
      for (ssize_t at = 0; at < got;) {
        const auto* notice = reinterpret_cast<const struct inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + notice->len);
        Take(*notice);
      }
    }
  }

  void Take(const struct inotify_event& notice) OSTREND_REQUIRES(lock) {
    if (notice.mask & IN_Q_OVERFLOW) {
      // Notices were lost: no listing can be trusted.
      DropAll();
      return;
    }
    const auto keys = watched.find(notice.wd);
    if (keys == watched.end()) return;
    if (notice.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
      for (const std::string& key : std::vector<std::string>(keys->second)) {
        if (auto listing = listings.find(key); listing != listings.end()) Drop(listing);
      }
      return;
    }
    if (notice.len == 0) return;
    const std::string name = notice.name;
    for (const std::string& key : keys->second) {
      auto listing = listings.find(key);
      if (listing == listings.end()) continue;
      if (notice.mask & (IN_CREATE | IN_MOVED_TO)) Insert(listing->second.byLower, name);
      if (notice.mask & (IN_DELETE | IN_MOVED_FROM)) Erase(listing->second.byLower, name);
    }
  }

  // Reads folder: the entry named like name (the first in byte order), and
  // every entry into *byLower when given.
  static std::string Scan(const std::string& folder, const std::string& name, FoldedNames* byLower) {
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
      if (AsciiLower(candidate) == wanted && (best.empty() || candidate < best)) best = candidate;
      if (byLower) Insert(*byLower, candidate);
    }
    return best;
  }

  CMutex lock;
  // The inotify instance, made on first use; open until the process ends.
  int notices OSTREND_GUARDED_BY(lock) = -1;
  ListingMap listings OSTREND_GUARDED_BY(lock);
  std::unordered_map<int, std::vector<std::string>> watched OSTREND_GUARDED_BY(lock);  // watch -> the keys it serves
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
  struct stat entry;
  bool found = false;
  return ResolvePath(path, &entry, &found);
}

std::string ResolvePath(const std::string& path, struct stat* entry, bool* found) {
  *found = false;
  const std::string slashed = ToSlashes(path);
  if (slashed.empty()) return slashed;
  if (lstat(slashed.c_str(), entry) == 0) {
    *found = true;
    return slashed;
  }

  // Most often only the last name is missing (a file about to be made in a
  // folder that exists as written): then every folder above it exists as
  // written too, and only that name is looked up without regard to case,
  // instead of testing each component of the path in turn.
  size_t above = slashed.rfind('/');  // the end of the folders still to look at
  if (above != std::string::npos && above > 0 && above + 1 < slashed.size()) {
    const std::string folder = slashed.substr(0, above + 1);
    const std::string last = slashed.substr(above + 1);
    if (last != "." && last != ".." && PathExists(folder.substr(0, above))) {
      const std::string folded = FindFolded(folder, last);
      return folder + (folded.empty() ? last : folded);
    }
    // That folder is missing as written: the search goes on above it.
    above = above == 0 ? std::string::npos : slashed.rfind('/', above - 1);
  }

  // The deepest folder that exists as written, found from the path upwards
  // (in a new part of an installation, most folders above it exist): every
  // folder above it exists as written too, so the walk below starts there.
  size_t known = 0;
  for (; above != std::string::npos && above > 0; above = slashed.rfind('/', above - 1)) {
    if (PathExists(slashed.substr(0, above))) {
      known = above;
      break;
    }
  }

  // Walk the components; once one does not exist, the rest are kept as given.
  std::string resolved = slashed[0] == '/' ? "/" : "";
  size_t pos = slashed[0] == '/' ? 1 : 0;
  if (known > 0) {
    resolved = slashed.substr(0, known + 1);
    pos = known + 1;
  }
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

#ifdef OSTREND_TEST_HOOKS
uint64_t FolderScans() { return folderScans.load(); }
void AllowFolderWatching(bool allowed) { Listings().AllowWatching(allowed); }
#endif

std::string NativePath(const std::string& path) { return ToSlashes(path); }

}  // namespace platform
