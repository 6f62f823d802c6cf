// Stand-in for the game's anti-cheat loader in the Windows end-to-end run: it
// writes, to launch.record beside its own file (whole or not at all), its own
// file's path, its working folder and each of its arguments as the system
// splits its command line, one a line, in UTF-16 (little-endian, lines ended
// by U+000A): exactly what it was given, whatever the system's code page.
// It uses the system's calls alone, so that nothing of the layer under test
// stands between the patcher and this record.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::wstring ModulePath() {
  std::wstring buffer(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(length);
  return buffer;
}

std::wstring CurrentFolder() {
  std::wstring buffer(32768, L'\0');
  const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  buffer.resize(length);
  return buffer;
}

}  // namespace

int wmain() {
  const std::wstring self = ModulePath();
  std::wstring text = self + L"\n" + CurrentFolder() + L"\n";
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  for (int i = 1; arguments && i < count; ++i) text += std::wstring(arguments[i]) + L"\n";
  ::LocalFree(arguments);

  std::wstring record = self.substr(0, self.find_last_of(L'\\') + 1) + L"launch.record";
  if (record.size() >= MAX_PATH - 5 && record.rfind(L"\\\\", 0) != 0) record = L"\\\\?\\" + record;
  const std::wstring part = record + L".part";
  HANDLE out = ::CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 1;
  DWORD wrote = 0;
  const DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  const bool written = ::WriteFile(out, text.data(), size, &wrote, nullptr) && wrote == size;
  ::CloseHandle(out);
  return written && ::MoveFileExW(part.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
