/*
 * Draws the patch status on a terminal and takes answers typed there. Pure helpers in namespace
 * terminal work out percentages, bar widths, cuts at a character count and the closing text, and
 * the front end builds its frames from them. CTerminalFrontEnd::Run loops over Pump on its own
 * thread: Pump prints queued messages, waits on console events with a timeout from DrawWait, then
 * handles typed lines, end of input, SIGTERM and Ctrl+C, and draws when the time comes. Other
 * threads only set dirty or queue messages, and then wake that wait. Draw either redraws a frame
 * of lines in place, with linesInPlace counting the lines it will go back over, or adds plain
 * lines for what changed.
 */
#include "app/TerminalFrontEnd.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/PatchStatus.h"
#include "app/Patcher.h"
#include "app/Procedure.h"
#include "platform/Console.h"
#include "platform/System.h"

namespace terminal {

// Unsigned subtraction keeps elapsed right even when the tick count wraps; e.g. lastDraw 950 and
// now 1000 give elapsed 50 and a wait of 50 ms, while the first drawing never waits.
int DrawWait(bool dirty, bool drawnBefore, uint32_t now, uint32_t lastDraw) {
  if (!dirty) return -1;
  if (!drawnBefore) return 0;
  const uint32_t elapsed = now - lastDraw;
  return elapsed >= kMinDrawIntervalMs ? 0 : static_cast<int>(kMinDrawIntervalMs - elapsed);
}

// The negated test also catches NaN and negatives, which give 0; e.g. 0.999 truncates to 99, so
// 100 shows only at 1.0 or above.
int Percent(float fraction) {
  if (!(fraction > 0.0f)) return 0;
  if (fraction > 1.0f) return 100;
  return static_cast<int>(fraction * 100.0f);
}

bool DrawsInPlace(bool stdoutIsTerminal, const char* term) {
  // Without TERM (the Windows console) the system's console calls move it.
  return stdoutIsTerminal && (!term || (*term && std::strcmp(term, "dumb") != 0));
}

namespace {
// The caption's columns, and " [", "] ", "100%" and one column spare.
constexpr int kCaptionColumns = 6;
constexpr int kBarFrameColumns = 9;
// "  1024 KB/s, 59 min 59 s left": the longest rate and time left.
constexpr int kTransferColumns = 29;
}  // namespace

// E.g. 80 columns leave 80 - 6 - 9 - 29 = 36 cells; 40 columns give -4, raised to 10; 200 give
// 156, held at 50.
int BarWidth(unsigned columns) {
  const int room = static_cast<int>(columns) - kCaptionColumns - kBarFrameColumns - kTransferColumns;
  return std::clamp(room, 10, 50);
}

// Short captions are padded to six characters so both bars start in the same column; e.g. width 36
// and fraction 0.5 give 18 '#', 18 '-' and " 50%".
std::string BarLine(const std::string& caption, float fraction, unsigned columns) {
  const int percent = Percent(fraction);
  std::string head = caption;
  if (head.size() < kCaptionColumns) head.resize(kCaptionColumns, ' ');
  const int width = BarWidth(columns);
  const float clamped = std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
  const int filled = std::clamp(static_cast<int>(static_cast<float>(width) * clamped), 0, width);
  char pct[8];
  std::snprintf(pct, sizeof(pct), "%3d%%", percent);
  return head + " [" + std::string(filled, '#') + std::string(width - filled, '-') + "] " + pct;
}

std::string TotalLine(float fraction, const std::vector<std::string>& pieces, unsigned columns) {
  std::string line = BarLine("Total", fraction, columns);
  // One column short of the width, and at least 1, so that a width of 0 cannot wrap around in the
  // unsigned subtraction.
  const size_t limit = columns > 1 ? columns - 1 : 1;
  const char* separator = "  ";
  for (const std::string& piece : pieces) {
    const std::string next = line + separator + piece;
    // A piece fits when cutting the longer line changes nothing; the first one that does not fit
    // ends the loop, so later, shorter pieces are dropped too.
    if (CutToWidth(next, static_cast<unsigned>(limit)) != next) break;
    line = next;
    separator = ", ";
  }
  return line;
}

// Counts UTF-8 lead bytes; on reaching lead byte maxChars + 1 it cuts just before it. E.g. "héllo"
// at 2: 'h' and 'é' are counted, the continuation byte is skipped, and 'l' gives "hé".
std::string CutToWidth(const std::string& text, unsigned maxChars) {
  unsigned chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Count lead bytes only, so that a character is never cut in two.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == maxChars) return text.substr(0, i);
  }
  return text;
}

std::string CutWhole(const std::string& text, unsigned maxChars) {
  const std::string cut = CutToWidth(text, maxChars);
  // Nothing was cut, or the cut fell just before a blank: it already ends on a whole word.
  if (cut.size() == text.size() || text[cut.size()] == ' ') return cut;
  const size_t blank = cut.find_last_of(' ');
  // No blank inside the cut: even the first word is too long.
  if (blank == std::string::npos) return std::string();
  // Blanks before the dropped word go too; e.g. "ab  cdef" at 5 cuts to "ab  c", the last blank is
  // at 3, the last non-blank before it at 1, giving "ab".
  return cut.substr(0, cut.find_last_not_of(' ', blank) + 1);
}

std::string CutStatusLine(const std::string& text, unsigned maxChars) {
  const std::string cut = CutWhole(text, maxChars);
  const size_t caption = text.find(" : ");
  // A whole-word cut that reaches past " :" is kept. E.g. "FILE : data.pak" at 9: the whole-word
  // cut "FILE :" is 6 long, which is not more than 4 + 2, so the character cut "FILE : da" is
  // used.
  if (caption == std::string::npos || cut.size() > caption + 2) return cut;
  return CutToWidth(text, maxChars);
}

MessageAnswer ParseAnswer(const std::string& line) {
  std::string word;
  for (char c : line) {
    // Blanks and carriage returns anywhere are dropped and ASCII capitals lowered, so " Y e s\r"
    // reads as "yes".
    if (c != ' ' && c != '\t' && c != '\r') word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  // An empty line, that is Enter alone, accepts.
  if (word.empty() || word == "o" || word == "ok" || word == "y" || word == "yes") return MessageAnswer::Ok;
  if (word == "c" || word == "cancel" || word == "n" || word == "no") return MessageAnswer::Cancel;
  return MessageAnswer::None;
}

bool IsPauseKey(const std::string& line) {
  std::string word;
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r') word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return word == "p" || word == "pause";
}

std::string KeysLine(bool paused) {
  return paused ? "Paused. p, Enter: go on; Ctrl+C: cancel" : "p, Enter: pause; Ctrl+C: cancel";
}

std::string Prompt(MessageKind kind) {
  if (kind == MessageKind::OkCancel) return "Enter, y or Ctrl+C: yes; n: no. [Y/n] ";
  return "Press Enter to continue.\n";
}

namespace {

// An amount moved: "300 KB", "1.4 MB", "84 MB", "2.4 GB" (binary units).
std::string MovedAmount(uint64_t bytes) {
  const double value = static_cast<double>(bytes);
  // Below one MiB the count is rounded up to whole KB: 1 byte shows as 1 KB, 0 as 0 KB.
  if (value < 1024.0 * 1024.0) return std::to_string((bytes + 1023) / 1024) + " KB";
  const double mib = value / (1024.0 * 1024.0);
  // One decimal below 9.95 of the unit, whole numbers from there on; gigabytes follow the same
  // rule.
  if (mib < 1024.0) return FormatDecimal(mib, mib < 9.95 ? 1 : 0) + " MB";
  const double gib = mib / 1024.0;
  return FormatDecimal(gib, gib < 9.95 ? 1 : 0) + " GB";
}

// A run's length: "0 s", "42 s", "3 min 05 s", "1 h 02 min".
std::string Duration(uint32_t ms) {
  // Rounded to the nearest second, in 64 bits so that adding 500 cannot overflow; e.g. 184600 ms
  // gives 185 s, shown as "3 min 05 s".
  const auto s = static_cast<unsigned>((static_cast<uint64_t>(ms) + 500) / 1000);
  char text[32];
  if (s < 60) std::snprintf(text, sizeof(text), "%u s", s);
  else if (s < 3600) std::snprintf(text, sizeof(text), "%u min %02u s", s / 60, s % 60);
  else std::snprintf(text, sizeof(text), "%u h %02u min", s / 3600, s % 3600 / 60);
  return text;
}

}  // namespace

std::string ClosingLine(PatchOutcome outcome, const PatchSummary& summary, uint32_t ms, const std::string& logPath) {
  switch (outcome) {
    case PatchOutcome::Started: {
      const int32_t files = summary.Files();
      // A run in which no file changed counts as up to date.
      if (files <= 0) return "Up to date";
      return "Patched " + std::to_string(files) + (files == 1 ? " file (" : " files (") + SummaryCounts(summary) +
             "), " + MovedAmount(summary.fetched) + " fetched in " + Duration(ms) +
             (summary.delta > 0 ? ", " + MovedAmount(summary.deltaSaved) + " saved by deltas" : std::string());
    }
    case PatchOutcome::Cancelled:
      return "Cancelled";
    case PatchOutcome::Failed:
      return logPath.empty() ? std::string("Failed") : "Failed; the log says why: " + logPath;
    // Running has no closing line; the empty string makes Finish print nothing.
    case PatchOutcome::Running:
      break;
  }
  return std::string();
}

}  // namespace terminal

// inPlace stays fixed for the front end's life, while interactive drops to false once input ends.
CTerminalFrontEnd::CTerminalFrontEnd(PatchStatus& status, CPatcher& patcher, platform::ConsoleEvents& events)
    : status(status),
      patcher(patcher),
      events(events),
      ownThread(std::this_thread::get_id()),
      interactive(platform::StdinIsTerminal()),
      inPlace(terminal::DrawsInPlace(platform::StdoutIsTerminal(), std::getenv("TERM"))) {}

void CTerminalFrontEnd::MarkDirty() {
  // Only the call that turns dirty from false to true wakes the wait, so a burst of redraw
  // requests from workers costs one wake.
  if (!dirty.exchange(true)) events.Wake();
}

MessageAnswer CTerminalFrontEnd::ShowMessage(const std::wstring& line1, const std::wstring& line2,
                                             MessageKind kind) {
  // The first wake lets the front end's thread print the message; on that thread nothing else
  // would pump, so it pumps here until the message is answered.
  const CMessageQueue::Message message = messages.Add(CMessageText{line1, line2, kind});
  events.Wake();
  if (std::this_thread::get_id() == ownThread) {
    while (!messages.Answered(message)) Pump();
  }
  const MessageAnswer result = messages.Take(message);
  // A second wake, so the front end sees the message is gone.
  events.Wake();
  return result;
}

void CTerminalFrontEnd::CloseMessage(MessageAnswer answer) { messages.Close(answer); }

void CTerminalFrontEnd::RequestClose() {
  closeRequested = true;
  events.Wake();
}

void CTerminalFrontEnd::Run() {
  while (!closeRequested.load()) Pump();
  // After the close request, messages queued late are still printed, and the last state is drawn
  // whatever dirty held.
  PrintNewMessages();
  dirty = true;
  Draw();
}

void CTerminalFrontEnd::Finish(const std::string& closingLine) {
  if (!closingLine.empty()) Write(closingLine + "\n");
}

bool CTerminalFrontEnd::AwaitingInput() { return interactive && messages.NewestShown(); }

void CTerminalFrontEnd::PrintNewMessages() {
  for (const CMessageQueue::Message& message : messages.Unshown()) {
    // The state so far first, then the message below it; drawing starts anew
    // under the message.
    Draw();
    std::string text = "\n" + platform::WideToUtf8(message->line1) + "\n" +
                       platform::WideToUtf8(message->line2) + "\n";
    if (interactive) text += terminal::Prompt(message->kind);
    Write(text);
    // The message's lines moved the cursor, so the next in-place drawing starts below them instead
    // of over them.
    linesInPlace = 0;
    // Every message that is not a question ends the run: the bars are not
    // drawn again below it.
    if (message->kind == MessageKind::Ok) ended = true;
    messages.MarkShown(message);
    // Nobody can answer without a terminal: an OK message is taken as read,
    // and a question is not confirmed.
    if (!interactive) messages.Answer(message, message->kind == MessageKind::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel);
  }
}

void CTerminalFrontEnd::Pump() {
  PrintNewMessages();
  // While bytes flow, the rate and the time left change without a redraw
  // request: draw at the usual pace.
  if (status.transferring.load() && inPlace) dirty = true;
  // While an answer is being typed the display stays still; it is drawn anew
  // under the answer.
  const bool answering = AwaitingInput();
  // While answering, -1 waits with no timeout for input or a wake; otherwise the wait ends when
  // the next drawing is due.
  const int wait = answering ? -1 : terminal::DrawWait(dirty.load(), drawnBefore, platform::TickCount(), lastDraw);
  // Besides answers, the pause key while a transfer runs.
  const bool watchInput = answering || (interactive && !ended && status.transferring.load());
  // The returned bits can carry several events at once; they are handled in this order.
  const unsigned seen = events.Wait(wait, watchInput, &input);
  if (seen & platform::ConsoleEvents::kInput) HandleInput();
  // No more answers can come: open messages close unanswered, and PrintNewMessages answers later
  // ones itself.
  if (seen & platform::ConsoleEvents::kInputEnd) {
    interactive = false;
    messages.Close(MessageAnswer::None);
  }
  if (seen & platform::ConsoleEvents::kTerminate) HandleTerminate();
  if (seen & platform::ConsoleEvents::kInterrupt) HandleInterrupt();
  // Drawn only once the interval has passed, so requests that come faster than every 100 ms are
  // merged into one drawing.
  if (!AwaitingInput() && terminal::DrawWait(dirty.load(), drawnBefore, platform::TickCount(), lastDraw) == 0) {
    Draw();
  }
}

void CTerminalFrontEnd::HandleInput() {
  size_t end;
  // Only whole lines are handled; a partial line stays in input for the next round.
  while ((end = input.find('\n')) != std::string::npos) {
    const std::string line = input.substr(0, end);
    input.erase(0, end + 1);
    const CMessageQueue::Message open = messages.NewestShown();
    if (!open) {
      // The terminal echoed the line under the bars: they are drawn in place
      // above it from now on.
      if (linesInPlace > 0) ++linesInPlace;
      // A line with no open message does anything only when it is the pause key during a transfer.
      if (terminal::IsPauseKey(line) && status.transferring.load()) TogglePause();
      continue;
    }
    const MessageAnswer answer =
        open->kind == MessageKind::OkCancel ? terminal::ParseAnswer(line) : MessageAnswer::Ok;
    if (answer == MessageAnswer::None) {
      Write(terminal::Prompt(MessageKind::OkCancel));
      continue;
    }
    messages.Answer(open, answer);
  }
}

void CTerminalFrontEnd::HandleInterrupt() {
  // Without a terminal the cancel question could not be answered, so Ctrl+C cancels at once.
  if (!interactive) {
    HandleTerminate();
    return;
  }
  Write("\n");
  linesInPlace = 0;
  if (asking) {
    // Ctrl+C again while the question is open confirms it.
    messages.Close(MessageAnswer::Ok);
    return;
  }
  // asking stays set while AskToCancel runs, so that a second Ctrl+C arriving meanwhile takes the
  // branch above.
  asking = true;
  AskToCancel(patcher, status, *this);
  asking = false;
}

void CTerminalFrontEnd::TogglePause() {
  // Toggles the shared pause state rather than a flag of its own, so the new state always follows
  // the one in force.
  const bool pause = !status.transferPause.Paused();
  SetPaused(patcher, status, pause);
  transferText.clear();  // the rate text says so at once
  dirty = true;
  if (!inPlace) Write(pause ? "Paused; p and Enter go on.\n" : "Going on.\n");
}

void CTerminalFrontEnd::HandleTerminate() {
  // Any open message is closed as confirmed before the patch is cancelled.
  CloseMessage(MessageAnswer::Ok);
  CancelPatching(patcher, status);
}

void CTerminalFrontEnd::Draw() {
  // The request is used up even when nothing is drawn after the run has ended.
  dirty = false;
  drawnBefore = true;
  lastDraw = platform::TickCount();
  if (ended) return;
  const std::string text = platform::WideToUtf8(status.StatusText());
  const float file = status.fileProgress.load();
  const float overall = status.overallProgress.load();
  const int filePercent = terminal::Percent(file);
  const int overallPercent = terminal::Percent(overall);
  const bool paused = status.transferPause.Paused();
  if (status.transferring.load()) {
    if (paused) {
      // The rate after the pause is measured from its end.
      estimate.Reset();
      estimate.Add(status.transferDone.load(), status.transferTotal.load(), lastDraw, lastDraw);
    } else {
      estimate.Add(status.transferDone.load(), status.transferTotal.load(), lastDraw, status.transferAtMs.load());
    }
    // Samples go in at every drawing, but the text changes at most once a second, or at once after
    // TogglePause clears it.
    if (transferText.empty() || lastDraw - transferTextAt >= 1000) {
      transferText = TransferPieces(estimate, status.transferLimit.load(), paused);
      transferTextAt = lastDraw;
    }
  } else {
    estimate.Reset();
    transferText.clear();
  }

  if (inPlace) {
    const unsigned columns = platform::TerminalColumns();
    // Each line is kept to one column under the width.
    std::vector<std::string> frame = {terminal::CutStatusLine(text, columns > 1 ? columns - 1 : 1),
                                      terminal::BarLine("File", file, columns),
                                      terminal::TotalLine(overall, transferText, columns)};
    // The keys, while they work; a line cleared once the transfer is over.
    if (interactive && status.transferring.load()) {
      frame.push_back(terminal::CutWhole(terminal::KeysLine(paused), columns > 1 ? columns - 1 : 1));
    } else if (linesInPlace > 3) {
      frame.push_back(std::string());
    }
    // Drawn anew also when a line came between (an echoed key).
    if (static_cast<size_t>(linesInPlace) != frame.size() || frame != shownFrame) {
      platform::RedrawLines(static_cast<unsigned>(linesInPlace), frame);
    }
    shownFrame = frame;
    // The count the next drawing goes back over; HandleInput raises it for each echoed line.
    linesInPlace = static_cast<int>(frame.size());
  } else {
    std::string out;
    // Plain lines: only what changed is written, and the percentages are compared in whole
    // numbers.
    if (text != shownStatus) out += text + "\n";
    if (filePercent != shownFile || overallPercent != shownOverall) {
      out += "File " + std::to_string(filePercent) + "% / Total " + std::to_string(overallPercent) + "%\n";
    }
    // The keys, once, when they begin to work.
    if (interactive && status.transferring.load() && !keysShown) {
      out += terminal::KeysLine(false) + "\n";
      keysShown = true;
    }
    Write(out);
  }
  // Kept in both modes; plain-line drawing compares against them.
  shownStatus = text;
  shownFile = filePercent;
  shownOverall = overallPercent;
}

void CTerminalFrontEnd::Write(const std::string& text) {
  if (!text.empty()) platform::WriteStdout(text);
}
