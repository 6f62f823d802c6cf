// The front end for a terminal (used when there is no display). It draws the
// status line and both bars in place, or as plain lines when standard output is
// not a terminal or the terminal cannot move its cursor (TERM=dumb), at most
// about ten times a second; prints each message's two lines; and takes answers
// from standard input when it is a terminal. Ctrl+C asks the cancel question
// when answers can be given, and is a confirmed cancel otherwise; SIGTERM is
// always a confirmed cancel. While a transfer runs and answers can be given,
// p and Enter pause every transfer and resume them (a line under the bars says
// so). A run ends with a line saying what it did.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "app/FrontEnd.h"
#include "app/MessageQueue.h"
#include "app/Procedure.h"
#include "app/TransferRate.h"

class CPatcher;
struct PatchStatus;
namespace platform {
class ConsoleEvents;
}

// Pure pieces of the drawing, exposed for tests.
namespace terminal {
inline constexpr uint32_t kMinDrawIntervalMs = 100;
// Milliseconds to wait before the next drawing: -1 when nothing is to be
// drawn, 0 when it is due now.
int DrawWait(bool dirty, bool drawnBefore, uint32_t now, uint32_t lastDraw);
// The whole percent of a fraction, as the bars show it (truncated; a value
// outside 0..1 counts as its nearest end).
int Percent(float fraction);
// Whether the display is drawn in place (cursor movements): standard output is
// a terminal, and term (the TERM variable, or null when unset) does not name
// one that cannot move its cursor ("dumb", or empty).
bool DrawsInPlace(bool stdoutIsTerminal, const char* term);
// The width of both bars on a terminal of columns: it depends on nothing else,
// and leaves room after the Total bar for the rate and the time left.
int BarWidth(unsigned columns);
// One bar line, at most columns - 1 characters wide: caption, bar, percentage.
std::string BarLine(const std::string& caption, float fraction, unsigned columns);
// The overall bar, then as many of the pieces (the rate, the time left) as fit
// whole in columns - 1 characters, in their order; one that does not fit is
// left out with those after it.
std::string TotalLine(float fraction, const std::vector<std::string>& pieces, unsigned columns);
// text cut to at most maxChars characters (not bytes).
std::string CutToWidth(const std::string& text, unsigned maxChars);
// text cut to at most maxChars characters at a blank, never inside a word; ""
// when not even its first word fits.
std::string CutWhole(const std::string& text, unsigned maxChars);
// The status line cut as CutWhole cuts it; when that would leave no more than
// its caption ("FILE :"), cut inside the names instead, so that some show.
std::string CutStatusLine(const std::string& text, unsigned maxChars);
// The answer to a question typed as line; None when it is not understood.
MessageAnswer ParseAnswer(const std::string& line);
// Whether a line typed while no question is open asks for the pause (or its
// end): "p" or "pause", in either case, blanks around it allowed.
bool IsPauseKey(const std::string& line);
// The line under the bars that names the keys, while paused or not.
std::string KeysLine(bool paused);
// The prompt after a message of kind that can be answered, naming the keys
// it takes.
std::string Prompt(MessageKind kind);
// What a run did, in the line it ends with: files and bytes of the patch run,
// its length, and the log that says why a run failed ("" when unknown).
std::string ClosingLine(PatchOutcome outcome, const PatchSummary& summary, uint32_t ms, const std::string& logPath);
}  // namespace terminal

class CTerminalFrontEnd : public IntFrontEnd {
 public:
  // Runs on the calling thread, which must be the one that made events.
  CTerminalFrontEnd(PatchStatus& status, CPatcher& patcher, platform::ConsoleEvents& events);

  void RedrawStatus() override { MarkDirty(); }
  void RedrawFileBar() override { MarkDirty(); }
  void RedrawOverallBar() override { MarkDirty(); }
  void RefreshDirectStart() override {}
  // From any thread. On the front end's own thread it goes on drawing and
  // reading input until the message is answered; elsewhere it just waits.
  MessageAnswer ShowMessage(const std::wstring& line1, const std::wstring& line2, MessageKind kind) override;
  void CloseMessage(MessageAnswer answer) override;
  void RequestClose() override;

  // Draws and answers until the close request, then draws the last state.
  void Run();
  // The run's last line (ClosingLine), below everything else. Front end
  // thread, after Run.
  void Finish(const std::string& closingLine);

 private:
  void MarkDirty();
  // One round: print new messages, wait for something, handle it, draw.
  void Pump();
  void PrintNewMessages();
  void HandleInput();
  void HandleInterrupt();
  void HandleTerminate();
  void TogglePause();
  bool AwaitingInput();
  void Draw();
  void Write(const std::string& text);

  PatchStatus& status;
  CPatcher& patcher;
  platform::ConsoleEvents& events;
  const std::thread::id ownThread;
  bool interactive;  // standard input is a terminal and not at its end
  const bool inPlace;  // standard output is a terminal
  std::atomic<bool> dirty{false};  // the first drawing waits for the first request
  std::atomic<bool> closeRequested{false};
  bool asking = false;  // the cancel question is open
  // A message that ends the run has been printed: nothing is drawn below it.
  bool ended = false;

  // The open messages; shown once printed.
  CMessageQueue messages;

  // Front end thread only.
  std::string input;
  bool drawnBefore = false;
  uint32_t lastDraw = 0;
  int linesInPlace = 0;
  bool keysShown = false;  // plain lines: the pause key was named
  std::string shownStatus;
  std::vector<std::string> shownFrame;  // the lines last drawn in place
  int shownFile = -1, shownOverall = -1;
  // The rate and the time left: sampled at every drawing while a transfer runs,
  // their text renewed about once a second.
  CTransferEstimate estimate;
  std::vector<std::string> transferText;
  uint32_t transferTextAt = 0;
};
