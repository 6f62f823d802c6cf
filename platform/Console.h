// The terminal a console program runs on: its standard streams, its width, and
// one wait for signals, input and wake-ups together.
#pragma once
#include <atomic>
#include <string>
#include <vector>

namespace platform {

// A program of the Windows window subsystem starts without a console of its
// own: this attaches it to the console of the program that started it (a
// command prompt) when its standard output leads nowhere, and makes the
// console its standard streams where they lead nowhere, so that the terminal
// front end runs there. Elsewhere, and when there is no such console, nothing.
// Call before the terminal is first used.
void UseParentConsole();

bool StdinIsTerminal();
bool StdoutIsTerminal();
// Columns of the terminal on standard output; 80 when unknown.
unsigned TerminalColumns();
// Writes all of text to standard output, unbuffered.
bool WriteStdout(const std::string& text);
// Draws lines (without line ends) in place of the linesAbove lines drawn last,
// which end just above the cursor of the terminal on standard output: each is
// cleared and written anew, and the cursor ends at the start of the line
// below the last. With the terminal's control sequences; on a Windows console
// by the console's own cursor position, which every console host keeps.
bool RedrawLines(unsigned linesAbove, const std::vector<std::string>& lines);

// Ctrl+C (SIGINT) and SIGTERM, standard input and wake-ups from other threads,
// waited for in one place. On Windows the console's Ctrl+C is the interrupt and
// Ctrl+Break, closing the console, logging off and shutting down are the
// terminate. While it exists, the two signals no longer end the
// program: whichever thread receives one, its handler only writes a byte to a
// pipe that Wait reads (threads that libraries start before main, which no
// signal mask of ours reaches, are covered too). One instance at a time.
// Programs started later get the default signal handling back (Process.h).
// On Windows it leaves the console's modes as they are; closing the console,
// logging off and shutting down end the process once the control handler
// returns, so the handler waits, within the time the system gives, until this
// object has gone (the program has cleaned up).
class ConsoleEvents {
 public:
  static constexpr unsigned kInterrupt = 1;  // SIGINT arrived
  static constexpr unsigned kTerminate = 2;  // SIGTERM arrived
  static constexpr unsigned kInput = 4;      // text was read from standard input
  static constexpr unsigned kInputEnd = 8;   // standard input is at its end
  static constexpr unsigned kWoken = 16;     // Wake was called

  ConsoleEvents();
  ~ConsoleEvents();
  ConsoleEvents(const ConsoleEvents&) = delete;
  ConsoleEvents& operator=(const ConsoleEvents&) = delete;

  // Waits up to timeoutMs (negative: without limit) for a signal, a wake-up or,
  // when watchInput, standard input; text read is appended to *input. Returns
  // the events seen, 0 when the time ran out.
  unsigned Wait(int timeoutMs, bool watchInput, std::string* input);
  // Any thread: makes the current or the next Wait return kWoken. Calls
  // before that Wait returns are folded into one.
  void Wake();

 private:
#ifdef _WIN32
  void* signalEvent = nullptr;  // set by the console's control handler
  void* wakeEvent = nullptr;
#else
  int signalFd = -1;       // read end of the signal pipe
  int signalWriteFd = -1;  // its write end, used by the handler
  int wakeFd = -1;
#endif
  bool inputEnded = false;
  std::atomic<bool> wakePending{false};
};

}  // namespace platform
