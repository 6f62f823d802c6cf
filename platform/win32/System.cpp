/*
 * Windows answers for ticks, sleeping, processor count, the user's folders and folder comparisons.
 * A folder's identity is the volume serial plus file index read through a handle opened with
 * backup semantics, so paths compare by what they open, not by spelling. IsSystemFolder matches
 * that identity against a drive root, several known folders, and each folder on the way up to the
 * Windows folder.
 */
#include "platform/System.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <bit>
#include <string>

#include "platform/win32/Win32Text.h"

namespace platform {

// A 32-bit millisecond count that wraps after about 49.7 days; differences taken by unsigned
// subtraction stay right across the wrap.
uint32_t TickCount() { return ::GetTickCount(); }

void SleepMs(uint32_t milliseconds) { ::Sleep(milliseconds); }

unsigned ProcessorCount() {
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    // Each set bit of the affinity mask is one usable processor, e.g. mask 0b1011 gives 3; a zero
    // mask or failed call falls back to the active count of all groups, then to 1.
    return static_cast<unsigned>(std::popcount(static_cast<uint64_t>(process)));
  }
  const DWORD active = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return active > 0 ? active : 1u;
}

namespace {

// A folder named by an environment variable, in slash form; "" when unset.
std::string FolderFromVariable(const wchar_t* name) {
  // 32768 characters holds the longest value a variable can have; a length at or past it is
  // treated as unset.
  std::wstring buffer(32768, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (length == 0 || length >= buffer.size()) return {};
  buffer.resize(length);
  // Converted to UTF-8 with forward slashes, e.g. C:\Users\me becomes C:/Users/me.
  return win32::SlashForm(win32::Narrow(buffer));
}

}  // namespace

std::string HomeFolder() { return FolderFromVariable(L"USERPROFILE"); }

std::string UserStateFolder() { return FolderFromVariable(L"LOCALAPPDATA"); }

namespace {

// False for a file, a missing path or a failed query; opening needs no access right, only backup
// semantics.
bool FolderIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  win32::CHandle folder(::CreateFileW(win32::WidePath(path).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return folder.Valid() && ::GetFileInformationByHandle(folder.Get(), info) &&
         (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

bool SameFolder(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  // An empty path never matches, not even another empty one.
  if (a.empty() || b.empty() || !FolderIdentity(a, &first) || !FolderIdentity(b, &second)) return false;
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

namespace {

// The folder's identity, by a handle on it; false when it cannot be opened.
struct CFolderId {
  DWORD volume = 0, high = 0, low = 0;
  bool operator==(const CFolderId&) const = default;
};

// Takes a path already widened, so callers hand it in full, extended form.
bool IdentifyFolder(const std::wstring& path, CFolderId* id) {
  BY_HANDLE_FILE_INFORMATION info{};
  win32::CHandle folder(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.Valid() || !::GetFileInformationByHandle(folder.Get(), &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return false;
  }
  *id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

// The known folder's path; empty when the system has none.
std::wstring KnownFolder(REFKNOWNFOLDERID which) {
  wchar_t* path = nullptr;
  std::wstring found;
  // The path is returned without checking that the folder exists; the buffer is freed in every
  // case.
  if (SUCCEEDED(::SHGetKnownFolderPath(which, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path) found = path;
  ::CoTaskMemFree(path);
  return found;
}

// The folder's own path with every link resolved, in the plain form.
std::wstring FinalPath(const std::wstring& path) {
  win32::CHandle folder(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.Valid()) return {};
  std::wstring final(MAX_PATH, L'\0');
  for (;;) {
    // When the buffer is too small the call returns the size it needs, and the loop grows to that
    // and asks again; zero is failure.
    const DWORD length = ::GetFinalPathNameByHandleW(folder.Get(), final.data(), static_cast<DWORD>(final.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return {};
    if (length < final.size()) {
      final.resize(length);
      return win32::PlainPath(final);
    }
    final.resize(length + 1);
  }
}

}  // namespace

bool IsSystemFolder(const std::string& folder) {
  const std::wstring path = win32::WidePath(folder);
  CFolderId id;
  if (!IdentifyFolder(path, &id)) return false;
  const auto same = [&id](const std::wstring& other) {
    CFolderId otherId;
    // Each candidate is made full and extended before it is opened; an empty one never matches.
    return !other.empty() && IdentifyFolder(win32::ExtendedPath(win32::FullPath(other)), &otherId) && otherId == id;
  };
  // A drive's root: the folder its volume is mounted at.
  std::wstring volume(path.size() + MAX_PATH, L'\0');
  if (::GetVolumePathNameW(path.c_str(), volume.data(), static_cast<DWORD>(volume.size())) &&
      same(volume.c_str())) {
    return true;
  }
  // These folders count themselves, not the folders below them.
  for (REFKNOWNFOLDERID root : {FOLDERID_Profile, FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86,
                                FOLDERID_ProgramFilesX64}) {
    if (same(KnownFolder(root))) return true;
  }
  // The Windows folder and everything below it: the folder or one of the
  // folders it lies in is the Windows folder.
  CFolderId windows;
  const std::wstring windowsPath = KnownFolder(FOLDERID_Windows);
  if (windowsPath.empty() || !IdentifyFolder(win32::ExtendedPath(win32::FullPath(windowsPath)), &windows)) {
    return false;
  }
  // Walks up from the link-resolved path, so a link leading into the Windows folder is judged by
  // where it leads.
  std::wstring walk = FinalPath(path);
  while (!walk.empty()) {
    CFolderId here;
    if (IdentifyFolder(win32::ExtendedPath(walk), &here) && here == windows) return true;
    // The search starts before the last character, skipping a trailing separator:
    // C:\Windows\System32 becomes C:\Windows\, then C:\, where no earlier separator is found and
    // the walk stops.
    const size_t cut = walk.find_last_of(L'\\', walk.size() >= 2 ? walk.size() - 2 : 0);
    if (cut == std::wstring::npos || cut + 1 >= walk.size()) break;
    walk.resize(cut + 1);
  }
  return false;
}

}  // namespace platform
