// Programs started with CreateProcessW and the command line exactly as given:
// the system finds the program (a quoted name, the successive prefixes of an
// unquoted one that holds blanks, ".exe" appended, the usual folders) and the
// program splits its own arguments.
#include "platform/Process.h"

#include <vector>

#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/win32/Win32Text.h"

namespace platform {

namespace {

using win32::CHandle;

uint32_t Fail(uint32_t code) {
  SetLastError(code);
  return code;
}

// Starts commandLine in workingFolder; with inheritStandard, the program gets
// this process's standard handles (and no other handle of ours is inheritable).
uint32_t Create(const std::string& commandLine, const std::string& workingFolder, bool inheritStandard,
                PROCESS_INFORMATION* started) {
  std::wstring line = win32::Wide(commandLine);
  std::vector<wchar_t> writable(line.begin(), line.end());
  writable.push_back(L'\0');
  const std::wstring folder = workingFolder.empty() ? std::wstring() : win32::WidePath(workingFolder);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  if (inheritStandard) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
      if (handle && handle != INVALID_HANDLE_VALUE) {
        ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
      }
    }
  }
  if (!::CreateProcessW(nullptr, writable.data(), nullptr, nullptr, inheritStandard ? TRUE : FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, started)) {
    return Fail(static_cast<uint32_t>(::GetLastError()));
  }
  return kErrorSuccess;
}

// While this process waits for the program that replaces it, Ctrl+C and its
// kin are the program's business: this one stays to hand on its exit status.
BOOL WINAPI LeaveControlToTheProgram(DWORD) { return TRUE; }

}  // namespace

uint32_t StartProcess(const std::string& commandLine, const std::string& workingFolder) {
  PROCESS_INFORMATION started{};
  if (const uint32_t error = Create(commandLine, workingFolder, false, &started); error != kErrorSuccess) {
    return error;
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  SetLastError(kErrorSuccess);
  return kErrorSuccess;
}

// Windows cannot put another program into this process: the program starts
// with this process's standard handles, and this process waits for it and
// ends with its exit status, so that whoever started this one sees the
// program's end as its own.
uint32_t ReplaceProcess(const std::string& commandLine, const std::string& workingFolder) {
  PROCESS_INFORMATION started{};
  if (const uint32_t error = Create(commandLine, workingFolder, true, &started); error != kErrorSuccess) {
    return error;
  }
  ::CloseHandle(started.hThread);
  CHandle process(started.hProcess);
  ::SetConsoleCtrlHandler(LeaveControlToTheProgram, TRUE);
  ::WaitForSingleObject(process.Get(), INFINITE);
  DWORD status = 1;
  ::GetExitCodeProcess(process.Get(), &status);
  ::ExitProcess(status);
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::GetCurrentProcessId()); }

}  // namespace platform
