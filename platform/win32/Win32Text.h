// UTF-8 inside, UTF-16 at the system's boundary: the conversions and error
// helpers the Windows implementations share. Included by platform/win32 only.
#pragma once
#include <windows.h>

#include <string>

#include "platform/Errors.h"

namespace platform::win32 {

// UTF-16 of UTF-8 text; bytes that are not UTF-8 become U+FFFD.
std::wstring Wide(const std::string& text);
// UTF-8 of UTF-16 text; lone surrogates become U+FFFD.
std::string Narrow(const std::wstring& text);
// UTF-16 of a system path (ResolvePath's form). A path whose full form is
// too long for the plain form (the system refuses a plain path of MAX_PATH
// characters and more, and a folder of 248) is given as the full path in the
// extended-length form ("\\?\C:\..." or "\\?\UNC\server\share\..."),
// which the system takes up to 32,767 characters long.
std::wstring WidePath(const std::string& path);
// The longest plain path handed to the system; longer ones are extended.
inline constexpr size_t kLongestPlainPath = 247;
// The full path of path (GetFullPathNameW); empty when it has none.
std::wstring FullPath(const std::wstring& path);
// The extended-length form of a full path; a path already in it is kept.
std::wstring ExtendedPath(const std::wstring& fullPath);
// A path without its extended-length prefix, in the plain form.
std::wstring PlainPath(const std::wstring& path);
// "\" turned into "/".
std::string SlashForm(std::string path);

// Sets the last error from the system's and returns false.
inline bool FailWithSystemError() {
  SetLastError(static_cast<uint32_t>(::GetLastError()));
  return false;
}

// Closes a handle when it goes away.
class CHandle {
 public:
  CHandle() = default;
  explicit CHandle(HANDLE handle) : handle(handle) {}
  ~CHandle() { Reset(); }
  CHandle(const CHandle&) = delete;
  CHandle& operator=(const CHandle&) = delete;
  HANDLE Get() const { return handle; }
  bool Valid() const { return handle && handle != INVALID_HANDLE_VALUE; }
  void Reset(HANDLE other = nullptr) {
    if (Valid()) ::CloseHandle(handle);
    handle = other;
  }

 private:
  HANDLE handle = nullptr;
};

}  // namespace platform::win32
