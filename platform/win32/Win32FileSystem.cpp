// The file system on Windows: the system's own calls, which already have the
// rules the rest of the program expects (names without regard to letter case,
// read-only files neither written, replaced nor deleted, replacing moves).
#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/win32/Win32Text.h"

namespace platform {

namespace {

using win32::CHandle;
using win32::FailWithSystemError;
using win32::WidePath;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The most one ReadFile or WriteFile moves.
constexpr uint32_t kChunk = 1u << 30;

FileTime FromFiletime(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

class Win32View : public FileView {
 public:
  Win32View(void* data, uint64_t size, bool writable) : data(data), size(size), writable(writable) {}
  ~Win32View() override { ::UnmapViewOfFile(data); }
  uint8_t* Data() const override { return static_cast<uint8_t*>(data); }
  uint64_t Size() const override { return size; }
  bool Flush() override { return !writable || ::FlushViewOfFile(data, 0) || FailWithSystemError(); }
  // Unlocking pages that are not locked takes them out of the working set.
  void Release(uint64_t offset, uint64_t length) override {
    if (offset < size) ::VirtualUnlock(Data() + offset, static_cast<SIZE_T>(std::min(length, size - offset)));
  }

 private:
  void* data;
  uint64_t size;
  bool writable;
};

class Win32File : public File {
 public:
  explicit Win32File(HANDLE handle) : handle(handle) {}

  bool Read(void* buffer, uint32_t size, uint32_t* got) override {
    uint32_t done = 0;
    auto* out = static_cast<char*>(buffer);
    while (done < size) {
      DWORD n = 0;
      if (!::ReadFile(handle.Get(), out + done, std::min(size - done, kChunk), &n, nullptr)) {
        *got = done;
        return FailWithSystemError();
      }
      if (n == 0) break;
      done += n;
    }
    *got = done;
    return true;
  }

  bool Write(const void* buffer, uint32_t size) override {
    uint32_t done = 0;
    const auto* in = static_cast<const char*>(buffer);
    while (done < size) {
      DWORD n = 0;
      if (!::WriteFile(handle.Get(), in + done, std::min(size - done, kChunk), &n, nullptr)) {
        return FailWithSystemError();
      }
      done += n;
    }
    return true;
  }

  bool Seek(uint64_t position) override {
    if (position > static_cast<uint64_t>(LLONG_MAX)) {
      SetLastError(kErrorInvalidParameter);
      return false;
    }
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(position);
    return ::SetFilePointerEx(handle.Get(), to, nullptr, FILE_BEGIN) || FailWithSystemError();
  }

  uint64_t Tell() const override {
    LARGE_INTEGER zero{}, now{};
    if (!::SetFilePointerEx(handle.Get(), zero, &now, FILE_CURRENT)) return 0;
    return static_cast<uint64_t>(now.QuadPart);
  }

  bool Length(uint64_t* length) override {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle.Get(), &size)) return FailWithSystemError();
    *length = static_cast<uint64_t>(size.QuadPart);
    return true;
  }

  bool Truncate() override { return ::SetEndOfFile(handle.Get()) || FailWithSystemError(); }

  bool Flush() override { return ::FlushFileBuffers(handle.Get()) || FailWithSystemError(); }

  std::unique_ptr<FileView> Map(uint64_t length, bool writable) override {
    uint64_t have = 0;
    if (length == 0 || length > SIZE_MAX || !Length(&have) || have < length) {
      if (length == 0 || have < length) SetLastError(kErrorInvalidParameter);
      return nullptr;
    }
    // The view keeps the mapping alive once its handle is closed.
    CHandle mapping(::CreateFileMappingW(handle.Get(), nullptr, writable ? PAGE_READWRITE : PAGE_READONLY,
                                         static_cast<DWORD>(length >> 32), static_cast<DWORD>(length), nullptr));
    if (!mapping.Valid()) {
      FailWithSystemError();
      return nullptr;
    }
    void* data = ::MapViewOfFile(mapping.Get(), writable ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0,
                                 static_cast<SIZE_T>(length));
    if (!data) {
      FailWithSystemError();
      return nullptr;
    }
    return std::make_unique<Win32View>(data, length, writable);
  }

 private:
  CHandle handle;
};

// Whether the entry a handle opened (with FILE_FLAG_OPEN_REPARSE_POINT) is a
// link, given its attributes. A reparse point whose tag cannot be read counts
// as one.
bool HandleIsLink(HANDLE handle, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return true;
  return ReparseTagIsLink(tag.ReparseTag);
}

// Whether the entry at path is a link itself (false when nothing is there).
bool PathIsLink(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  CHandle entry(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return !entry.Valid() || HandleIsLink(entry.Get(), attributes);
}

// Whether path names a plain file with no other name (true also when nothing
// is there): neither a link nor one of several hard links.
bool IsPlainFileOfItsOwn(const std::wstring& path) {
  CHandle entry(::CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!entry.Valid()) return true;
  BY_HANDLE_FILE_INFORMATION about{};
  if (!::GetFileInformationByHandle(entry.Get(), &about)) return true;
  return !HandleIsLink(entry.Get(), about.dwFileAttributes) && about.nNumberOfLinks <= 1;
}

// Whether two handles are open on the same file.
bool SameFile(HANDLE one, HANDLE other) {
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  return ::GetFileInformationByHandle(one, &a) && ::GetFileInformationByHandle(other, &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

class Win32FileSystemImpl : public FileSystem {
 public:
  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override {
    const std::wstring wide = WidePath(path);
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
      case OpenMode::Read: access = GENERIC_READ; break;
      case OpenMode::ReadWrite: break;
      // Truncated below, once it is known to be a plain file of its own.
      case OpenMode::CreateAlways: disposition = OPEN_ALWAYS; break;
      case OpenMode::OpenAlways: disposition = OPEN_ALWAYS; break;
      case OpenMode::CreateNew: disposition = CREATE_NEW; break;
      case OpenMode::CreateExclusive: disposition = CREATE_NEW; break;
    }
    // A name to create anew loses what it has first (a link itself).
    if (mode == OpenMode::CreateNew && !::DeleteFileW(wide.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
      FailWithSystemError();
      return nullptr;
    }
    // Writing never goes through a link: the link itself is opened, and refused.
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (mode == OpenMode::Read ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE handle = ::CreateFileW(wide.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      FailWithSystemError();
      return nullptr;
    }
    auto file = std::make_unique<Win32File>(handle);
    if (mode == OpenMode::Read) {
      // Only a file on a disk is read, as on POSIX: a pipe or a device (a link
      // may lead to one) could hold a read for good.
      if (::GetFileType(handle) != FILE_TYPE_DISK) {
        SetLastError(kErrorBadFileType);
        return nullptr;
      }
      return file;
    }
    BY_HANDLE_FILE_INFORMATION about{};
    if (!::GetFileInformationByHandle(handle, &about)) {
      FailWithSystemError();
      return nullptr;
    }
    if (HandleIsLink(handle, about.dwFileAttributes) || about.nNumberOfLinks > 1) {
      SetLastError(kErrorStoppedOnSymlink);
      return nullptr;
    }
    if ((about.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // A placeholder or another file whose content a filter keeps: opened
      // again through the filter, which brings its content, and kept only if
      // it is still the same file.
      HANDLE through = ::CreateFileW(wide.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                     nullptr);
      if (through == INVALID_HANDLE_VALUE) {
        FailWithSystemError();
        return nullptr;
      }
      auto content = std::make_unique<Win32File>(through);
      if (!SameFile(handle, through)) {
        SetLastError(kErrorStoppedOnSymlink);
        return nullptr;
      }
      file = std::move(content);
    }
    if (mode == OpenMode::CreateAlways && !file->Truncate()) return nullptr;
    return file;
  }

  bool Stat(const std::string& path, FileInfo* info) override {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) {
      return FailWithSystemError();
    }
    info->isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info->isLink = PathIsLink(WidePath(path));
    info->readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    info->length = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    info->lastWrite = FromFiletime(data.ftLastWriteTime);
    return true;
  }

  bool SetReadOnly(const std::string& path, bool readOnly) override {
    const std::wstring wide = WidePath(path);
    DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return FailWithSystemError();
    attributes = readOnly ? (attributes | FILE_ATTRIBUTE_READONLY) : (attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    return ::SetFileAttributesW(wide.c_str(), attributes) || FailWithSystemError();
  }

  bool SetLastWriteTime(const std::string& path, FileTime time) override {
    CHandle file(::CreateFileW(WidePath(path).c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.Valid()) return FailWithSystemError();
    FILETIME stamp;
    stamp.dwLowDateTime = static_cast<DWORD>(time & 0xFFFFFFFFu);
    stamp.dwHighDateTime = static_cast<DWORD>(time >> 32);
    return ::SetFileTime(file.Get(), nullptr, nullptr, &stamp) || FailWithSystemError();
  }

  // A rename and nothing else: nothing is copied, and a target that another
  // program holds (a running program's file among them) is not replaced.
  bool Move(const std::string& from, const std::string& to, bool replace) override {
    const std::wstring source = WidePath(from), target = WidePath(to);
    if (PathIsLink(source)) {
      SetLastError(kErrorStoppedOnSymlink);
      return false;
    }
    return ::MoveFileExW(source.c_str(), target.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0) ||
           FailWithSystemError();
  }

  bool Copy(const std::string& from, const std::string& to, bool failIfExists) override {
    const std::wstring target = WidePath(to);
    // A link, or a file with other names too, at the target's name is
    // replaced rather than written through: its name is deleted first.
    if (!failIfExists && !IsPlainFileOfItsOwn(target) && !::DeleteFileW(target.c_str()) &&
        ::GetLastError() != ERROR_FILE_NOT_FOUND) {
      return FailWithSystemError();
    }
    return ::CopyFileW(WidePath(from).c_str(), target.c_str(), failIfExists ? TRUE : FALSE) || FailWithSystemError();
  }

  bool Delete(const std::string& path) override {
    return ::DeleteFileW(WidePath(path).c_str()) || FailWithSystemError();
  }

  bool CreateFolder(const std::string& path) override {
    return ::CreateDirectoryW(WidePath(path).c_str(), nullptr) || FailWithSystemError();
  }

  bool RemoveFolder(const std::string& path) override {
    return ::RemoveDirectoryW(WidePath(path).c_str()) || FailWithSystemError();
  }

  // The system matches the pattern (FindFirstFileW), so that a pattern means
  // what it means to every other Windows program.
  bool List(const std::string& folder, const std::string& pattern, std::vector<std::string>* names) override {
    names->clear();
    std::string base = ResolvePath(folder.empty() ? std::string(".") : folder);
    if (base.back() != '\\') base += '\\';
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileExW(win32::Wide(base + pattern).c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
      // No match in an existing folder is an empty list.
      if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
        const DWORD attributes = ::GetFileAttributesW(win32::Wide(base).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
        SetLastError(kErrorPathNotFound);
        return false;
      }
      return FailWithSystemError();
    }
    do {
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      names->push_back(win32::Narrow(found.cFileName));
    } while (::FindNextFileW(search, &found));
    const DWORD error = ::GetLastError();
    ::FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
      SetLastError(static_cast<uint32_t>(error));
      return false;
    }
    std::sort(names->begin(), names->end());
    return true;
  }

  std::string CurrentFolder() override {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
      if (length == 0) {
        FailWithSystemError();
        return {};
      }
      if (length < buffer.size()) {
        buffer.resize(length);
        break;
      }
      buffer.resize(length);
    }
    std::string folder = win32::SlashForm(win32::Narrow(win32::PlainPath(buffer)));
    // "C:/" keeps its "/"; any other folder has none at its end.
    if (folder.size() > 3 && folder.back() == '/') folder.pop_back();
    return folder;
  }

  std::string ProgramPath() override {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (length == 0) {
        FailWithSystemError();
        return {};
      }
      if (length < buffer.size()) {
        buffer.resize(length);
        break;
      }
      buffer.resize(buffer.size() * 2);
    }
    return win32::SlashForm(win32::Narrow(win32::PlainPath(buffer)));
  }
};

}  // namespace

FileSystem& SystemFileSystem() {
  static Win32FileSystemImpl instance;
  return instance;
}

// Another handle on the file, of whatever process, keeps this open from
// having the file to itself; so does a running program's image. A read-only
// file (access denied) or a missing one is not held.
bool HeldByAnotherProgram(const std::string& path) {
  CHandle file(::CreateFileW(WidePath(path).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.Valid()) return false;
  const DWORD error = ::GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

}  // namespace platform
