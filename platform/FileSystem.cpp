// The file facilities that are the same on every system: the one in force,
// and the conveniences built on it.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Errors.h"
#include "platform/FileNames.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace platform {

namespace {

constexpr int64_t kUnixEpochIn1601Seconds = 11644473600LL;

std::atomic<FileSystem*> current{nullptr};

// The largest piece written at once (a file's writes take 32-bit sizes).
constexpr size_t kWriteLimit = size_t{1} << 30;

}  // namespace

bool ReparseTagIsLink(uint32_t tag) {
  constexpr uint32_t kNameSurrogate = 0x20000000u;
  constexpr uint32_t kStoreProgramAlias = 0x8000001Bu;
  return (tag & kNameSurrogate) != 0 || tag == kStoreProgramAlias;
}

FileTime FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
  return static_cast<FileTime>((seconds + kUnixEpochIn1601Seconds) * 10000000LL + nanoseconds / 100);
}

FileSystem& Fs() {
  FileSystem* fs = current.load(std::memory_order_acquire);
  return fs ? *fs : SystemFileSystem();
}

std::unique_ptr<FileView> File::Map(uint64_t, bool) {
  SetLastError(kErrorNotSupported);
  return nullptr;
}

std::unique_ptr<File> FileSystem::CreateWithNote(const std::string&, const std::string&) {
  SetLastError(kErrorNotSupported);
  return nullptr;
}

bool FileSystem::ReadNote(const std::string&, std::string*) {
  SetLastError(kErrorNotSupported);
  return false;
}

ScopedFileSystem::ScopedFileSystem(FileSystem& fs) : previous(current.exchange(&fs)) {}
ScopedFileSystem::~ScopedFileSystem() { current.store(previous); }

bool FileExists(const std::string& path) {
  FileInfo info;
  return Fs().Stat(path, &info) && !info.isFolder;
}

bool FolderExists(const std::string& path) {
  FileInfo info;
  return Fs().Stat(path, &info) && info.isFolder;
}

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The length of path's part that no one creates, in a path with "/" only: a
// network path's "//server/share", the "//?/C:" and "//?/UNC/server/share"
// forms; 0 for any other path (its first folder may be made).
size_t NetworkRootLength(const std::string& path) {
  if (path.size() < 2 || path[0] != '/' || path[1] != '/') return 0;
  size_t components = 2;  // server and share
  if (path.size() > 3 && (path[2] == '?' || path[2] == '.') && path[3] == '/') {
    const bool unc = path.compare(4, 4, "UNC/") == 0 || path.compare(4, 4, "unc/") == 0;
    components = unc ? 4 : 2;  // "?", "UNC", server, share; or "?" and the drive
  }
  size_t end = 1;
  for (size_t i = 0; i < components && end != std::string::npos; ++i) end = path.find('/', end + 1);
  return end == std::string::npos ? path.size() : end;
}

}  // namespace

bool CreateFolders(const std::string& path) {
  // A leading pair of separators (a network path, or the "\\?\" form) stays:
  // folded into one, it would name a folder of the current drive.
  std::string slashed = ToSlashes(path);
  if (path.size() > 1 && IsSeparator(path[0]) && IsSeparator(path[1])) slashed = "/" + slashed;
  if (slashed.empty() || FolderExists(slashed)) return true;
  const size_t root = NetworkRootLength(slashed);
  // The folders from the nearest one above that exists (most often the
  // parent) down to path, found from path upwards: a new folder deep in an
  // installation costs a look at its parent, not at every folder above it.
  // A network path's server and share are never made.
  std::vector<std::string> missing;
  std::string folder = slashed;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  while (folder.size() > root) {
    missing.push_back(folder);
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos || slash == 0 || slash < root) break;
    folder.resize(slash);
    if (FolderExists(folder)) break;
  }
  for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
    if (!Fs().CreateFolder(*made) && LastError() != kErrorAlreadyExists) return false;
  }
  return FolderExists(slashed);
}

bool DeleteFileForced(const std::string& path) {
  FileSystem& fs = Fs();
  if (fs.Delete(path)) return true;
  const uint32_t error = LastError();
  if (error == kErrorFileNotFound || error == kErrorPathNotFound) return true;
  if (error != kErrorAccessDenied) return false;
  FileInfo info;
  if (!fs.Stat(path, &info) || info.isFolder || !info.readOnly) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  fs.SetReadOnly(path, false);
  return fs.Delete(path);
}

bool ReplaceFileText(const std::string& path, const std::string& text) { return ReplaceFileParts(path, {text}); }

namespace {

bool WriteParts(File& file, const std::vector<std::string_view>& parts) {
  for (std::string_view part : parts) {
    // In pieces that the file's 32-bit writes take.
    for (size_t at = 0; at < part.size(); at += kWriteLimit) {
      const size_t size = std::min(part.size() - at, kWriteLimit);
      if (!file.Write(part.data() + at, static_cast<uint32_t>(size))) return false;
    }
  }
  return true;
}

// Renames written over path when it is ready; otherwise, or when the rename
// fails, written is deleted.
bool PutInPlace(bool ready, const std::string& written, const std::string& path) {
  if (ready && Fs().Move(written, path, true)) return true;
  DeleteFileForced(written);
  return false;
}

}  // namespace

bool ReplaceFileParts(const std::string& path, const std::vector<std::string_view>& parts) {
  const std::string fresh = path + kTemporarySuffix;
  std::unique_ptr<File> file = Fs().Open(fresh, OpenMode::CreateNew);
  const bool written = file && WriteParts(*file, parts) && file->Flush();
  file.reset();
  return PutInPlace(written, fresh, path);
}

bool WriteFileParts(const std::string& written, const std::vector<std::string_view>& parts) {
  std::unique_ptr<File> file = Fs().Open(written, OpenMode::CreateNew);
  const bool ok = file && WriteParts(*file, parts);
  file.reset();
  if (!ok) DeleteFileForced(written);
  return ok;
}

bool FlushAndReplace(const std::string& written, const std::string& path) {
  std::unique_ptr<File> file = Fs().Open(written, OpenMode::ReadWrite);
  const bool flushed = file && file->Flush();
  file.reset();
  return PutInPlace(flushed, written, path);
}

bool FileHoldsParts(const std::string& path, const std::vector<std::string_view>& parts) {
  uint64_t total = 0;
  for (std::string_view part : parts) total += part.size();
  FileInfo info;
  if (!Fs().Stat(path, &info) || info.isFolder || info.length != total) return false;
  std::unique_ptr<File> file = Fs().Open(path, OpenMode::Read);
  if (!file) return false;
  std::vector<char> block(size_t{1} << 20);
  for (std::string_view part : parts) {
    while (!part.empty()) {
      const auto want = static_cast<uint32_t>(std::min(part.size(), block.size()));
      uint32_t got = 0;
      if (!file->Read(block.data(), want, &got) || got == 0 || part.compare(0, got, std::string_view(block.data(), got)) != 0) {
        return false;
      }
      part.remove_prefix(got);
    }
  }
  // Nothing more than Stat told: a file that grew meanwhile is not the one wanted.
  char more = 0;
  uint32_t got = 0;
  return file->Read(&more, 1, &got) && got == 0;
}

}  // namespace platform
