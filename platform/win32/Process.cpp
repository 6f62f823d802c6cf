// Programs started with CreateProcessW. StartProcess hands over the command
// line exactly as given and lets the system find the program (a quoted name,
// the successive prefixes of an unquoted one that holds blanks, ".exe"
// appended, the usual folders); StartProgram names the program's file itself,
// so that no other file is ever taken for it. The program splits its own
// arguments. A child gets only the handles listed for it.
#include "platform/Process.h"

#include <cstdint>
#include <vector>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/win32/Win32Process.h"
#include "platform/win32/Win32Text.h"

namespace platform {

namespace win32 {

namespace {

uint32_t Fail(uint32_t code) {
  SetLastError(code);
  return code;
}

// The standard handles that can be listed for a child: valid, each once, and
// no console handle of a system before Windows 8 (tagged in their two low
// bits), which are no real handles and reach a console child anyway.
std::vector<HANDLE> StandardHandles() {
  std::vector<HANDLE> handles;
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = ::GetStdHandle(which);
    if (!handle || handle == INVALID_HANDLE_VALUE || (reinterpret_cast<uintptr_t>(handle) & 3) == 3) continue;
    bool listed = false;
    for (HANDLE other : handles) listed = listed || other == handle;
    if (!listed) handles.push_back(handle);
  }
  return handles;
}

// Makes each handle inheritable while it lives, and gives each its own
// setting back afterwards: no handle of ours stays inheritable, so no other
// child, started by anyone in this process, gets it.
class CInheritableWhileStarting {
 public:
  explicit CInheritableWhileStarting(const std::vector<HANDLE>& handles) {
    for (HANDLE handle : handles) {
      DWORD flags = 0;
      if (!::GetHandleInformation(handle, &flags)) continue;
      if (!(flags & HANDLE_FLAG_INHERIT) && ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        changed.push_back(handle);
      }
      usable.push_back(handle);
    }
  }
  ~CInheritableWhileStarting() {
    for (HANDLE handle : changed) ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
  }
  CInheritableWhileStarting(const CInheritableWhileStarting&) = delete;
  CInheritableWhileStarting& operator=(const CInheritableWhileStarting&) = delete;
  const std::vector<HANDLE>& Usable() const { return usable; }

 private:
  std::vector<HANDLE> changed, usable;
};

// The attribute list that names the handles a child inherits.
class CHandleList {
 public:
  explicit CHandleList(std::vector<HANDLE> listed) : handles(std::move(listed)) {
    if (handles.empty()) return;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    initialised = true;
    if (::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                    handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
      attributes = list;
    }
  }
  ~CHandleList() {
    if (initialised) ::DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data()));
  }
  CHandleList(const CHandleList&) = delete;
  CHandleList& operator=(const CHandleList&) = delete;
  // Null when nothing is to be inherited, or the list could not be made.
  LPPROC_THREAD_ATTRIBUTE_LIST Attributes() const { return attributes; }

 private:
  std::vector<HANDLE> handles;
  std::vector<char> storage;
  bool initialised = false;
  LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;
};

// The working folder as CreateProcessW takes it: a process's current folder
// is limited to MAX_PATH - 2 characters; a longer one is given by its short
// name where the file system has one.
std::wstring WorkingFolder(const std::string& folder) {
  if (folder.empty()) return {};
  std::wstring wide = WidePath(folder);
  const std::wstring plain = PlainPath(wide);
  if (plain.size() < MAX_PATH - 1) return plain;
  std::wstring shorter(wide.size() + 1, L'\0');
  const DWORD length = ::GetShortPathNameW(wide.c_str(), shorter.data(), static_cast<DWORD>(shorter.size()));
  if (length > 0 && length < shorter.size()) {
    shorter = PlainPath(shorter.substr(0, length));
    if (shorter.size() < MAX_PATH - 1) return shorter;
  }
  return plain;
}

}  // namespace

uint32_t CreateChild(const std::string& program, const std::string& commandLine, const std::string& workingFolder,
                     bool inheritStandard, PROCESS_INFORMATION* started) {
  const std::wstring line = Wide(commandLine);
  std::vector<wchar_t> writable(line.begin(), line.end());
  writable.push_back(L'\0');
  const std::wstring application = program.empty() ? std::wstring() : WidePath(program);
  const std::wstring folder = WorkingFolder(workingFolder);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup.StartupInfo);
  const std::vector<HANDLE> standard = inheritStandard ? StandardHandles() : std::vector<HANDLE>();
  CInheritableWhileStarting inheritable(standard);
  CHandleList list(inheritable.Usable());
  DWORD flags = 0;
  if (inheritStandard) {
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.StartupInfo.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.StartupInfo.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  }
  // Handles are inherited only through the list; without one, none is.
  if (list.Attributes()) {
    startup.StartupInfo.cb = sizeof(startup);
    startup.lpAttributeList = list.Attributes();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  if (!::CreateProcessW(application.empty() ? nullptr : application.c_str(), writable.data(), nullptr, nullptr,
                        list.Attributes() ? TRUE : FALSE, flags, nullptr, folder.empty() ? nullptr : folder.c_str(),
                        &startup.StartupInfo, started)) {
    return Fail(static_cast<uint32_t>(::GetLastError()));
  }
  return kErrorSuccess;
}

}  // namespace win32

namespace {

// Starts program by its own file; see StartProgram for the errors.
uint32_t CreateProgram(const std::string& program, const std::string& arguments, const std::string& workingFolder,
                       bool inheritStandard, PROCESS_INFORMATION* started) {
  FileInfo info;
  if (!Fs().Stat(program, &info) || info.isFolder) {
    SetLastError(kErrorFileNotFound);
    return kErrorFileNotFound;
  }
  const uint32_t error =
      win32::CreateChild(program, ProgramCommandLine(program, arguments), workingFolder, inheritStandard, started);
  // What an existing program in a folder that exists cannot be started from
  // when a path is too long: said as such, not as a missing file.
  const bool pathError = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                         error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_DIRECTORY ||
                         error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_NAME;
  const bool longPath = win32::PlainPath(win32::WidePath(program)).size() >= MAX_PATH ||
                        win32::WorkingFolder(workingFolder).size() >= MAX_PATH - 1;
  if (error != kErrorSuccess && pathError && longPath && FolderExists(workingFolder)) {
    SetLastError(kErrorFilenameExcedRange);
    return kErrorFilenameExcedRange;
  }
  return error;
}

// While this process waits for the program that replaces it, Ctrl+C and its
// kin are the program's business: this one stays to hand on its exit status.
BOOL WINAPI LeaveControlToTheProgram(DWORD) { return TRUE; }

// Waits for the started program and ends this process with its exit status.
[[noreturn]] void EndWith(PROCESS_INFORMATION& started) {
  ::CloseHandle(started.hThread);
  win32::CHandle process(started.hProcess);
  ::SetConsoleCtrlHandler(LeaveControlToTheProgram, TRUE);
  ::WaitForSingleObject(process.Get(), INFINITE);
  DWORD status = 1;
  ::GetExitCodeProcess(process.Get(), &status);
  ::ExitProcess(status);
}

// A child left to run on its own: its handles are closed at once. error is
// what starting it gave.
uint32_t LeftToRun(uint32_t error, PROCESS_INFORMATION& started) {
  if (error != kErrorSuccess) return error;
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  SetLastError(kErrorSuccess);
  return kErrorSuccess;
}

}  // namespace

uint32_t StartProcess(const std::string& commandLine, const std::string& workingFolder) {
  PROCESS_INFORMATION started{};
  return LeftToRun(win32::CreateChild("", commandLine, workingFolder, false, &started), started);
}

uint32_t StartProgram(const std::string& program, const std::string& arguments, const std::string& workingFolder) {
  PROCESS_INFORMATION started{};
  return LeftToRun(CreateProgram(program, arguments, workingFolder, false, &started), started);
}

// Windows cannot put another program into this process: the program starts
// with this process's standard handles, and this process waits for it and
// ends with its exit status, so that whoever started this one sees the
// program's end as its own.
uint32_t ReplaceProcess(const std::string& commandLine, const std::string& workingFolder) {
  PROCESS_INFORMATION started{};
  if (const uint32_t error = win32::CreateChild("", commandLine, workingFolder, true, &started);
      error != kErrorSuccess) {
    return error;
  }
  EndWith(started);
}

uint32_t ReplaceWithProgram(const std::string& program, const std::string& arguments,
                            const std::string& workingFolder) {
  PROCESS_INFORMATION started{};
  if (const uint32_t error = CreateProgram(program, arguments, workingFolder, true, &started);
      error != kErrorSuccess) {
    return error;
  }
  EndWith(started);
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::GetCurrentProcessId()); }

}  // namespace platform
