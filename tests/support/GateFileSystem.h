// A file system for tests that holds the first opening of one chosen file until
// the test lets it go, so that a test can act while a worker is inside that file.
// Everything else goes to the real file system.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/FileSystem.h"
#include "platform/Paths.h"

class CGateFileSystem : public platform::FileSystem {
 public:
  // Holds the first Open of a file whose base name is fileName (with the
  // second form, the first Open in mode).
  explicit CGateFileSystem(std::string fileName) : gated(std::move(fileName)) {}
  CGateFileSystem(std::string fileName, platform::OpenMode mode) : gated(std::move(fileName)), gatedMode(mode) {}
  ~CGateFileSystem() override { Release(); }

  // Waits until a worker is held at the gate; false after five seconds.
  bool WaitUntilHeld() {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(5), [this] { return held; });
  }
  void Release() {
    std::lock_guard<std::mutex> hold(lock);
    released = true;
    changed.notify_all();
  }

  std::unique_ptr<platform::File> Open(const std::string& path, platform::OpenMode mode) override {
    if (platform::BaseName(path) == gated && (!gatedMode || *gatedMode == mode)) {
      std::unique_lock<std::mutex> hold(lock);
      if (!held) {
        held = true;
        changed.notify_all();
        changed.wait(hold, [this] { return released; });
      }
    }
    return base.Open(path, mode);
  }
  bool Stat(const std::string& path, platform::FileInfo* info) override { return base.Stat(path, info); }
  bool SetReadOnly(const std::string& path, bool readOnly) override { return base.SetReadOnly(path, readOnly); }
  bool SetLastWriteTime(const std::string& path, platform::FileTime time) override {
    return base.SetLastWriteTime(path, time);
  }
  bool Move(const std::string& from, const std::string& to, bool replace) override {
    return base.Move(from, to, replace);
  }
  bool Copy(const std::string& from, const std::string& to, bool failIfExists) override {
    return base.Copy(from, to, failIfExists);
  }
  bool Delete(const std::string& path) override { return base.Delete(path); }
  bool CreateFolder(const std::string& path) override { return base.CreateFolder(path); }
  bool RemoveFolder(const std::string& path) override { return base.RemoveFolder(path); }
  bool List(const std::string& folder, const std::string& pattern, std::vector<std::string>* names) override {
    return base.List(folder, pattern, names);
  }
  std::unique_ptr<platform::File> CreateWithNote(const std::string& path, const std::string& note) override {
    return base.CreateWithNote(path, note);
  }
  bool ReadNote(const std::string& path, std::string* note) override { return base.ReadNote(path, note); }
  std::string CurrentFolder() override { return base.CurrentFolder(); }
  std::string ProgramPath() override { return base.ProgramPath(); }

 private:
  platform::FileSystem& base = platform::SystemFileSystem();
  const std::string gated;
  const std::optional<platform::OpenMode> gatedMode;
  std::mutex lock;
  std::condition_variable changed;
  bool held = false;
  bool released = false;
};
