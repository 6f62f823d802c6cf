// The console on Windows. Ctrl+C and its kin reach a control handler on a
// thread of the system's, which records them and sets an event; for the ends
// the system forces (console closed, log-off, shutdown) it then waits for the
// program's clean-up. Standard input is read by a thread of its own (a
// console, a pipe and a file cannot all be waited for alike), which hands the
// text on through another event.
#include "platform/Console.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/ThreadSafety.h"
#include "platform/win32/Win32Console.h"
#include "platform/win32/Win32Text.h"

namespace platform {

namespace {

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

// The text read from standard input and whether it has ended, filled by one
// reading thread for the whole process (started on first use, never stopped:
// a read that blocks cannot be taken back, and the thread ends with the
// process).
class CInputReader {
 public:
  static CInputReader& Instance() {
    static CInputReader* const reader = new CInputReader();
    return *reader;
  }

  HANDLE Event() const { return ready; }

  // Moves what was read into *input; true when standard input has ended and
  // everything read before the end has been taken.
  bool Take(std::string* input, bool* got) {
    CMutexLock hold(lock);
    // Once the input has ended the event stays set, so the end is seen next.
    if (!ended) ::ResetEvent(ready);
    *got = !pending.empty();
    input->append(pending);
    pending.clear();
    return ended;
  }

 private:
  CInputReader() : ready(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    std::thread(&CInputReader::Read, this).detach();
  }

  void Read() {
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    const bool console = IsConsole(STD_INPUT_HANDLE);
    for (;;) {
      std::string text;
      bool ok = false;
      if (console) {
        wchar_t buffer[1024];
        DWORD got = 0;
        ok = ::ReadConsoleW(in, buffer, 1024, &got, nullptr) && got > 0;
        if (ok) text = win32::Narrow(std::wstring(buffer, got));
      } else {
        char buffer[4096];
        DWORD got = 0;
        ok = in && in != INVALID_HANDLE_VALUE && ::ReadFile(in, buffer, sizeof(buffer), &got, nullptr) && got > 0;
        if (ok) text.assign(buffer, got);
      }
      CMutexLock hold(lock);
      if (ok) {
        pending += text;
      } else {
        ended = true;
      }
      ::SetEvent(ready);
      if (!ok) return;
    }
  }

  HANDLE ready;
  CMutex lock;
  std::string pending OSTREND_GUARDED_BY(lock);
  bool ended OSTREND_GUARDED_BY(lock) = false;
};

// The events the control handler records for the current instance, and the
// event the instance sets once it has gone.
std::atomic<unsigned> pendingSignals{0};
std::atomic<HANDLE> signalTarget{nullptr};
std::atomic<HANDLE> cleanupTarget{nullptr};

// Set when the current instance has gone; one for the process, never closed,
// since a control handler may still wait on it.
HANDLE CleanupEvent() {
  static const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

bool WriteConsoleText(HANDLE out, const std::wstring& text) {
  size_t done = 0;
  while (done < text.size()) {
    DWORD wrote = 0;
    if (!::WriteConsoleW(out, text.data() + done, static_cast<DWORD>(text.size() - done), &wrote, nullptr)) {
      return false;
    }
    done += wrote;
  }
  return true;
}

}  // namespace

namespace win32 {

uint32_t ControlCleanupWaitMs(uint32_t type) {
  switch (type) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return kControlCleanupWaitMs;
    default:
      return 0;
  }
}

BOOL WINAPI OnConsoleControl(DWORD type) {
  pendingSignals.fetch_or(type == CTRL_C_EVENT ? ConsoleEvents::kInterrupt : ConsoleEvents::kTerminate);
  if (HANDLE target = signalTarget.load()) ::SetEvent(target);
  // The system ends the process as soon as this returns: the cancel must
  // first have run its course (partial files closed, the mutex released,
  // the console's modes given back).
  const uint32_t wait = ControlCleanupWaitMs(type);
  if (HANDLE done = cleanupTarget.load(); done && wait > 0) ::WaitForSingleObject(done, wait);
  return TRUE;
}

}  // namespace win32

namespace {

bool Leads(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  return handle && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// The console's own input or output as a standard stream, where that leads
// nowhere (kept for the process: it is the stream).
void UseConsoleFor(DWORD which, const wchar_t* name) {
  if (Leads(which)) return;
  const HANDLE handle = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle != INVALID_HANDLE_VALUE) ::SetStdHandle(which, handle);
}

}  // namespace

void UseParentConsole() {
  // A console already (Wine gives one to a program started on a terminal),
  // or output redirected to a file or a pipe: nothing to do.
  if (::GetConsoleWindow() || Leads(STD_OUTPUT_HANDLE)) return;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  UseConsoleFor(STD_OUTPUT_HANDLE, L"CONOUT$");
  UseConsoleFor(STD_ERROR_HANDLE, L"CONOUT$");
  UseConsoleFor(STD_INPUT_HANDLE, L"CONIN$");
}

bool StdinIsTerminal() { return IsConsole(STD_INPUT_HANDLE); }
bool StdoutIsTerminal() { return IsConsole(STD_OUTPUT_HANDLE); }

unsigned TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return static_cast<unsigned>(columns);
  }
  return 80;
}

// A console gets the text as UTF-16; a pipe or a file gets the UTF-8 bytes.
bool WriteStdout(const std::string& text) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (!out || out == INVALID_HANDLE_VALUE) return false;
  if (IsConsole(STD_OUTPUT_HANDLE)) return WriteConsoleText(out, win32::Wide(text));
  size_t done = 0;
  while (done < text.size()) {
    DWORD wrote = 0;
    if (!::WriteFile(out, text.data() + done, static_cast<DWORD>(text.size() - done), &wrote, nullptr)) return false;
    done += wrote;
  }
  return true;
}

// A console is driven by its own cursor position, which every console host
// keeps: escape sequences are not taken by every console, and Wine's console
// even accepts ENABLE_VIRTUAL_TERMINAL_PROCESSING and then drops the cursor
// moves, so that each redraw would add lines.
bool RedrawLines(unsigned linesAbove, const std::vector<std::string>& lines) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(out, &info)) {
    std::string text = linesAbove > 0 ? "\x1b[" + std::to_string(linesAbove) + "A" : std::string();
    for (const std::string& line : lines) text += "\r\x1b[2K" + line + "\n";
    return WriteStdout(text);
  }
  // Up by the console's cursor position, each line blanked over the
  // buffer's width before it is written.
  const int top = std::max(0, static_cast<int>(info.dwCursorPosition.Y) - static_cast<int>(linesAbove));
  if (!::SetConsoleCursorPosition(out, COORD{0, static_cast<SHORT>(top)})) return false;
  for (const std::string& line : lines) {
    if (!::GetConsoleScreenBufferInfo(out, &info)) return false;
    DWORD blanked = 0;
    ::FillConsoleOutputCharacterW(out, L' ', static_cast<DWORD>(info.dwSize.X), COORD{0, info.dwCursorPosition.Y},
                                  &blanked);
    if (!WriteConsoleText(out, win32::Wide(line) + L"\n")) return false;
  }
  return true;
}

ConsoleEvents::ConsoleEvents() {
  signalEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  wakeEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  pendingSignals.store(0);
  signalTarget.store(signalEvent);
  ::ResetEvent(CleanupEvent());
  cleanupTarget.store(CleanupEvent());
  ::SetConsoleCtrlHandler(win32::OnConsoleControl, TRUE);
  // The console's modes stay as they are (RedrawLines needs no escape
  // sequences), so that the console is left as it was found.
}

ConsoleEvents::~ConsoleEvents() {
  // A control handler that waits for the clean-up may end the process from
  // here on.
  cleanupTarget.store(nullptr);
  ::SetEvent(CleanupEvent());
  ::SetConsoleCtrlHandler(win32::OnConsoleControl, FALSE);
  signalTarget.store(nullptr);
  if (signalEvent) ::CloseHandle(signalEvent);
  if (wakeEvent) ::CloseHandle(wakeEvent);
}

unsigned ConsoleEvents::Wait(int timeoutMs, bool watchInput, std::string* input) {
  HANDLE handles[3] = {signalEvent, wakeEvent, nullptr};
  DWORD count = 2;
  CInputReader* reader = nullptr;
  if (watchInput && !inputEnded) {
    reader = &CInputReader::Instance();
    handles[count++] = reader->Event();
  }
  const DWORD result =
      ::WaitForMultipleObjects(count, handles, FALSE, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
  if (result == WAIT_TIMEOUT || result == WAIT_FAILED) return 0;

  unsigned events = 0;
  if (::WaitForSingleObject(signalEvent, 0) == WAIT_OBJECT_0) {
    ::ResetEvent(signalEvent);
    events |= pendingSignals.exchange(0);
  }
  if (::WaitForSingleObject(wakeEvent, 0) == WAIT_OBJECT_0) {
    // Reset before the flag is cleared: a Wake in between is folded into this
    // one, and a Wake after it sets the event again.
    ::ResetEvent(wakeEvent);
    wakePending.store(false);
    events |= kWoken;
  }
  if (reader && ::WaitForSingleObject(reader->Event(), 0) == WAIT_OBJECT_0) {
    bool got = false;
    const bool ended = reader->Take(input, &got);
    if (got) events |= kInput;
    if (ended && !got) {
      inputEnded = true;
      events |= kInputEnd;
    }
  }
  return events;
}

void ConsoleEvents::Wake() {
  if (wakePending.exchange(true)) return;
  ::SetEvent(wakeEvent);
}

}  // namespace platform
