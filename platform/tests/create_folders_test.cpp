// CreateFolders makes the missing folders of a path and nothing above them:
// never a network path's server or share, never a folder of the current
// drive in place of a network path.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "tests/support/GateFileSystem.h"

namespace {

// Sees only the folders in existing, and the ones it made; makes a folder only
// in one it sees (a relative path's first folder anywhere), as a system does.
// Keeps the name of every folder it is asked to make, with "/" for "\" and
// no trailing "/". Nothing reaches the disk.
class CFolderRecorder : public CGateFileSystem {
 public:
  explicit CFolderRecorder(std::set<std::string> existing) : CGateFileSystem(""), existing(std::move(existing)) {}
  bool Stat(const std::string& path, platform::FileInfo* info) override {
    if (existing.count(Normal(path)) == 0) {
      platform::SetLastError(platform::kErrorPathNotFound);
      return false;
    }
    *info = platform::FileInfo{};
    info->isFolder = true;
    return true;
  }
  bool CreateFolder(const std::string& path) override {
    const std::string folder = Normal(path);
    asked.push_back(folder);
    const size_t slash = folder.rfind('/');
    if (slash != std::string::npos && existing.count(slash == 0 ? "/" : folder.substr(0, slash)) == 0) {
      platform::SetLastError(platform::kErrorPathNotFound);
      return false;
    }
    existing.insert(folder);
    return true;
  }

  std::vector<std::string> asked;

 private:
  static std::string Normal(std::string path) {
    for (char& c : path) c = c == '\\' ? '/' : c;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
  }
  std::set<std::string> existing;
};

TEST(CreateFolders, MakesTheMissingFoldersBelowWhatExistsAndNeverANetworkRoot) {
  struct Case {
    const char* path;
    std::set<std::string> existing;
    bool result;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"\\\\server\\share\\Game\\new", {"//server/share"}, true, {"//server/share/Game", "//server/share/Game/new"}},
      // A share that cannot be reached: no folder is asked for above it, least
      // of all one of the current drive.
      {"\\\\server\\share\\Game", {"/"}, false, {"//server/share/Game"}},
      {"//server/share", {}, false, {}},
      {"\\\\?\\C:\\Games\\new", {"//?/C:"}, true, {"//?/C:/Games", "//?/C:/Games/new"}},
      {"\\\\?\\UNC\\server\\share\\Game", {"//?/UNC/server/share"}, true, {"//?/UNC/server/share/Game"}},
      {"C:\\Games\\new\\deeper", {"C:", "C:/Games"}, true, {"C:/Games/new", "C:/Games/new/deeper"}},
      {"/data/game/new/", {"/", "/data", "/data/game"}, true, {"/data/game/new"}},
      {"data\\new", {}, true, {"data", "data/new"}},
      {"C:\\Games", {"C:", "C:/Games"}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CFolderRecorder recorder(c.existing);
    platform::ScopedFileSystem scoped(recorder);
    EXPECT_EQ(platform::CreateFolders(c.path), c.result);
    EXPECT_EQ(recorder.asked, c.asked);
  }
}

}  // namespace
