/*
 * Finds top-level windows by exact title and ends processes by id. FindWindowsByTitle hands a
 * Search to EnumWindows, and its callback Visit records the handle value and owning process of
 * each window whose title matches.
 */
#include "platform/WindowList.h"

#include "platform/Errors.h"
#include "platform/win32/Win32Text.h"

namespace platform {

namespace {

struct Search {
  std::wstring title;
  std::vector<TopWindow> found;
};

BOOL CALLBACK Visit(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<Search*>(context);
  const int length = ::GetWindowTextLengthW(window);
  // Comparing lengths first skips reading titles that cannot match.
  if (length != static_cast<int>(search->title.size())) return TRUE;
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  // The text is resized to the characters actually copied, since the title can change after its
  // length was read.
  text.resize(static_cast<size_t>(::GetWindowTextW(window, text.data(), length + 1)));
  if (text != search->title) return TRUE;
  TopWindow top;
  top.id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(window));
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  top.processId = process;
  search->found.push_back(top);
  // Visit always returns TRUE, so every window is visited.
  return TRUE;
}

}  // namespace

// The top-level windows of the desktop, in the system's order.
std::vector<TopWindow> FindWindowsByTitle(const std::string& title) {
  Search search{win32::Wide(title), {}};
  ::EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool TerminateProcessById(uint32_t processId) {
  if (processId == 0) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  win32::CHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, processId));
  if (!process.Valid()) return win32::FailWithSystemError();
  // The exit code is 1. A failure at either step sets the last error from the system's.
  return ::TerminateProcess(process.Get(), 1) || win32::FailWithSystemError();
}

}  // namespace platform
