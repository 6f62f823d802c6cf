/*
 * Whole-file helpers over the platform file layer. Each one opens files through platform::Fs(),
 * reports a failure through Fail as one line naming the path, and runs CreateFolderOf before any
 * write. FsPath and Utf8 convert between UTF-8 text and the native path form, choosing at compile
 * time between passing narrow text through and converting to or from wide text. ReplaceWholeFile
 * stages content in a sibling ".new" file and moves it into place, while WriteNewFile opens
 * exclusively so that an existing file stops it.
 */
#include "tools/Files.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>
#include <type_traits>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/System.h"

namespace {

// Stores the message and returns false, so callers can return its result directly.
bool Fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

}  // namespace

namespace {

// Paths hold narrow text on POSIX (taken as it is) and UTF-16 on Windows.
template <typename Native>
std::basic_string<Native> NativeText(const std::string& utf8) {
  if constexpr (std::is_same_v<Native, char>) {
    return utf8;
  } else {
    return platform::NarrowToWide(utf8);
  }
}

template <typename Native>
std::string Utf8Text(const std::basic_string<Native>& native) {
  if constexpr (std::is_same_v<Native, char>) {
    return native;
  } else {
    return platform::WideToUtf8(native);
  }
}

}  // namespace

std::filesystem::path FsPath(const std::string& utf8) {
  return std::filesystem::path(NativeText<std::filesystem::path::value_type>(utf8));
}

std::string Utf8(const std::filesystem::path& path) { return Utf8Text(path.native()); }

bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error) {
  std::unique_ptr<platform::File> file = platform::Fs().Open(path, platform::OpenMode::Read);
  uint64_t length = 0;
  if (!file || !file->Length(&length)) return Fail(error, "cannot read " + path);
  // Read takes a 32-bit count, so anything longer than UINT32_MAX is refused before allocating.
  if (length > UINT32_MAX) return Fail(error, path + " is too large");
  bytes->assign(length, '\0');
  uint32_t got = 0;
  // An empty file skips Read and leaves bytes empty; a short read counts as a failure.
  if (length && (!file->Read(bytes->data(), static_cast<uint32_t>(length), &got) || got != length)) {
    return Fail(error, "cannot read " + path);
  }
  return true;
}

bool CreateFolderOf(const std::string& path, std::string* error) {
  const std::string folder = platform::FolderOf(path);
  // A bare file name has no folder, so nothing needs creating.
  if (folder.empty() || platform::FolderExists(folder) || platform::CreateFolders(folder)) return true;
  // Taken now, before the Stat calls below can replace the last error.
  const std::string why = platform::LastErrorText();
  // The usual cause, said plainly: a file where a folder must be.
  for (std::string above = folder; !above.empty(); above = platform::FolderOf(above)) {
    platform::FileInfo info;
    if (platform::Fs().Stat(above, &info)) {
      // The walk climbs from the folder toward the root and stops at the first path that exists. A
      // file there explains the failure; an existing folder falls through to the general message.
      if (!info.isFolder) return Fail(error, "cannot create the folder " + folder + ": " + above + " is a file");
      break;
    }
  }
  return Fail(error, "cannot create the folder " + folder + " for " + path + ": " + why);
}

bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string* error) {
  if (!CreateFolderOf(path, error)) return false;
  std::unique_ptr<platform::File> file = platform::Fs().Open(path, platform::OpenMode::CreateAlways);
  if (!file) return Fail(error, "cannot create " + path + ": " + platform::LastErrorText());
  // Empty content still leaves an empty, truncated file.
  if (!bytes.empty() && !file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()))) {
    return Fail(error, "cannot write " + path + ": " + platform::LastErrorText());
  }
  return true;
}

bool ReplaceWholeFile(const std::string& path, const std::string& bytes, std::string* error) {
  if (!CreateFolderOf(path, error)) return false;
  const std::string fresh = path + ".new";
  std::unique_ptr<platform::File> file = platform::Fs().Open(fresh, platform::OpenMode::CreateNew);
  if (!file) return Fail(error, "cannot create " + fresh + ": " + platform::LastErrorText());
  // Flushed before the move, so the file that takes path's place holds every byte.
  if ((!bytes.empty() && !file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()))) || !file->Flush()) {
    // Read before reset and Delete, whose own failures could overwrite the error text.
    const std::string why = platform::LastErrorText();
    file.reset();
    platform::Fs().Delete(fresh);
    return Fail(error, "cannot write " + fresh + ": " + why);
  }
  // The handle is closed before the move, so the staged file is complete and no longer open when
  // it replaces path.
  file.reset();
  if (!platform::Fs().Move(fresh, path, true)) {
    const std::string why = platform::LastErrorText();
    platform::Fs().Delete(fresh);
    return Fail(error, "cannot rename " + fresh + " to " + path + ": " + why);
  }
  return true;
}

bool WriteNewFile(const std::string& path, const std::string& bytes, bool privateToOwner,
                  std::string* error) {
  if (!CreateFolderOf(path, error)) return false;
  // Fails when the file exists, so nothing is ever overwritten.
  std::unique_ptr<platform::File> file = platform::Fs().Open(path, platform::OpenMode::CreateExclusive);
  if (!file) {
    const uint32_t why = platform::LastError();
    // Either error code, or the file turning out to exist after all, counts as already existing;
    // any other failure keeps the system's error text.
    if (why == platform::kErrorFileExists || why == platform::kErrorAlreadyExists || platform::FileExists(path)) {
      return Fail(error, path + " exists already");
    }
    return Fail(error, "cannot create " + path + ": " + platform::LastErrorText());
  }
  if (privateToOwner) {
    // The error_code form reports failure instead of throwing. replace sets exactly owner read and
    // write, before any byte is written.
    std::error_code failed;
    std::filesystem::permissions(
        FsPath(path), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace, failed);
    if (failed) return Fail(error, "cannot make " + path + " private");
  }
  if ((!bytes.empty() && !file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()))) || !file->Flush()) {
    return Fail(error, "cannot write " + path);
  }
  return true;
}
