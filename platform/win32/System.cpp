#include "platform/System.h"

#include <bit>

#include "platform/win32/Win32Text.h"

namespace platform {

uint32_t TickCount() { return ::GetTickCount(); }

void SleepMs(uint32_t milliseconds) { ::Sleep(milliseconds); }

unsigned ProcessorCount() {
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<uint64_t>(process)));
  }
  const DWORD active = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return active > 0 ? active : 1u;
}

namespace {

// A folder named by an environment variable, in slash form; "" when unset.
std::string FolderFromVariable(const wchar_t* name) {
  std::wstring buffer(32768, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (length == 0 || length >= buffer.size()) return {};
  buffer.resize(length);
  return win32::SlashForm(win32::Narrow(buffer));
}

}  // namespace

std::string HomeFolder() { return FolderFromVariable(L"USERPROFILE"); }

std::string UserStateFolder() { return FolderFromVariable(L"LOCALAPPDATA"); }

namespace {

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
  if (a.empty() || b.empty() || !FolderIdentity(a, &first) || !FolderIdentity(b, &second)) return false;
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace platform
