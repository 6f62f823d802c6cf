// The console on Windows. Ctrl+C and its kin reach a control handler on a
// thread of the system's, which only records them and sets an event; standard
// input is read by a thread of its own (a console, a pipe and a file cannot
// all be waited for alike), which hands the text on through another event.
#include "platform/Console.h"

#include <atomic>
#include <mutex>
#include <thread>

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
    std::lock_guard<std::mutex> hold(lock);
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
      std::lock_guard<std::mutex> hold(lock);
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
  std::mutex lock;
  std::string pending;
  bool ended = false;
};

// The events the control handler records for the current instance.
std::atomic<unsigned> pendingSignals{0};
std::atomic<HANDLE> signalTarget{nullptr};

BOOL WINAPI OnControl(DWORD type) {
  pendingSignals.fetch_or(type == CTRL_C_EVENT ? ConsoleEvents::kInterrupt : ConsoleEvents::kTerminate);
  if (HANDLE target = signalTarget.load()) ::SetEvent(target);
  return TRUE;
}

}  // namespace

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
  if (IsConsole(STD_OUTPUT_HANDLE)) {
    const std::wstring wide = win32::Wide(text);
    size_t done = 0;
    while (done < wide.size()) {
      DWORD wrote = 0;
      if (!::WriteConsoleW(out, wide.data() + done, static_cast<DWORD>(wide.size() - done), &wrote, nullptr)) {
        return false;
      }
      done += wrote;
    }
    return true;
  }
  size_t done = 0;
  while (done < text.size()) {
    DWORD wrote = 0;
    if (!::WriteFile(out, text.data() + done, static_cast<DWORD>(text.size() - done), &wrote, nullptr)) return false;
    done += wrote;
  }
  return true;
}

ConsoleEvents::ConsoleEvents() {
  signalEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  wakeEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  pendingSignals.store(0);
  signalTarget.store(signalEvent);
  ::SetConsoleCtrlHandler(OnControl, TRUE);
  // The status line is redrawn in place with the terminal's control sequences.
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (::GetConsoleMode(out, &mode)) ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

ConsoleEvents::~ConsoleEvents() {
  ::SetConsoleCtrlHandler(OnControl, FALSE);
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
