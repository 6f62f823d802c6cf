/*
 * Converts text and paths for the Windows layer: UTF-8 to UTF-16 and back, and the full, extended
 * (\\?\) and plain path forms. WidePath turns a program path into what the wide file calls accept,
 * switching to extended form only when the full path is too long. The win32 converters accept
 * invalid text, the platform ones refuse it.
 */
#include <algorithm>
#include <string>

#include "platform/Paths.h"
#include "platform/System.h"
#include "platform/win32/Win32Text.h"

namespace platform {

namespace win32 {

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // The first call measures the UTF-16 length and the second converts into exactly that much;
  // invalid bytes become replacement characters rather than failing.
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string narrow(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

std::wstring FullPath(const std::wstring& path) {
  // When too small, GetFullPathNameW returns the size it needs, and the buffer grows to that and
  // tries again; zero gives the empty path.
  std::wstring full(std::max<size_t>(path.size() + MAX_PATH, MAX_PATH), L'\0');
  for (;;) {
    const DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return {};
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);
  }
}

namespace {

bool StartsWith(const std::wstring& text, const wchar_t* head) { return text.rfind(head, 0) == 0; }

}  // namespace

std::wstring ExtendedPath(const std::wstring& fullPath) {
  if (StartsWith(fullPath, L"\\\\?\\") || StartsWith(fullPath, L"\\\\.\\")) return fullPath;
  if (StartsWith(fullPath, L"\\\\")) return L"\\\\?\\UNC\\" + fullPath.substr(2);
  return L"\\\\?\\" + fullPath;
}

// Undoes ExtendedPath: \\?\UNC\server\share gives \\server\share and \\?\C:\x gives C:\x.
std::wstring PlainPath(const std::wstring& path) {
  if (StartsWith(path, L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (StartsWith(path, L"\\\\?\\")) return path.substr(4);
  return path;
}

std::wstring WidePath(const std::string& path) {
  const std::wstring wide = Wide(ResolvePath(path));
  if (wide.empty() || StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\")) return wide;
  // A relative path is as long as the full path it stands for.
  const bool full = (wide.size() > 2 && wide[1] == L':' && wide[2] == L'\\') || StartsWith(wide, L"\\\\");
  if (full && wide.size() <= kLongestPlainPath) return wide;
  const std::wstring complete = FullPath(wide);
  // A path whose full form fits, or cannot be found, stays as written, relative ones included;
  // only a longer one is extended.
  if (complete.empty() || complete.size() <= kLongestPlainPath) return wide;
  return ExtendedPath(complete);
}

std::string SlashForm(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

}  // namespace win32

// Strict in both directions: text that is not valid gives the empty text.
std::wstring NarrowToWide(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // MB_ERR_INVALID_CHARS makes invalid UTF-8 fail the count, giving the empty text; a second call
  // that converts a different length does too.
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<size_t>(length), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length) != length) {
    return {};
  }
  return wide;
}

// Narrow text here is UTF-8, so this is WideToUtf8.
std::string WideToNarrow(const std::wstring& text) { return WideToUtf8(text); }

std::string WideToUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string narrow(static_cast<size_t>(length), '\0');
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, narrow.data(), length, nullptr,
                            nullptr) != length) {
    return {};
  }
  return narrow;
}

}  // namespace platform
