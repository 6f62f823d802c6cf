#include "app/TerminalFrontEnd.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/PatchStatus.h"
#include "app/Patcher.h"
#include "app/Procedure.h"
#include "platform/Console.h"
#include "platform/System.h"

namespace terminal {

int DrawWait(bool dirty, bool drawnBefore, uint32_t now, uint32_t lastDraw) {
  if (!dirty) return -1;
  if (!drawnBefore) return 0;
  const uint32_t elapsed = now - lastDraw;
  return elapsed >= kMinDrawIntervalMs ? 0 : static_cast<int>(kMinDrawIntervalMs - elapsed);
}

int Percent(float fraction) {
  if (!(fraction > 0.0f)) return 0;
  if (fraction > 1.0f) return 100;
  return static_cast<int>(fraction * 100.0f);
}

std::string BarLine(const std::string& caption, float fraction, unsigned columns) {
  const int percent = Percent(fraction);
  std::string head = caption;
  if (head.size() < 6) head.resize(6, ' ');
  // head, " [", bar, "] ", "100%", and one column spare.
  const int room = static_cast<int>(columns) - static_cast<int>(head.size()) - 9;
  const int width = std::clamp(room, 10, 50);
  const float clamped = std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
  const int filled = std::clamp(static_cast<int>(static_cast<float>(width) * clamped), 0, width);
  char pct[8];
  std::snprintf(pct, sizeof(pct), "%3d%%", percent);
  return head + " [" + std::string(filled, '#') + std::string(width - filled, '-') + "] " + pct;
}

std::string TotalLine(float fraction, const std::string& transfer, unsigned columns) {
  if (transfer.empty()) return BarLine("Total", fraction, columns);
  const std::string tail = "  " + transfer;
  const unsigned barColumns = columns > tail.size() ? columns - static_cast<unsigned>(tail.size()) : 1;
  return CutToWidth(BarLine("Total", fraction, barColumns) + tail, columns > 1 ? columns - 1 : 1);
}

std::string CutToWidth(const std::string& text, unsigned maxChars) {
  unsigned chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Count lead bytes only, so that a character is never cut in two.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == maxChars) return text.substr(0, i);
  }
  return text;
}

int ParseAnswer(const std::string& line) {
  std::string word;
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r') word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  if (word.empty() || word == "o" || word == "ok" || word == "y" || word == "yes") return 1;
  if (word == "c" || word == "cancel" || word == "n" || word == "no") return 2;
  return 0;
}

}  // namespace terminal

CTerminalFrontEnd::CTerminalFrontEnd(PatchStatus& status, CPatcher& patcher, platform::ConsoleEvents& events)
    : status(status),
      patcher(patcher),
      events(events),
      ownThread(std::this_thread::get_id()),
      interactive(platform::StdinIsTerminal()),
      inPlace(platform::StdoutIsTerminal()) {}

void CTerminalFrontEnd::MarkDirty() {
  if (!dirty.exchange(true)) events.Wake();
}

int CTerminalFrontEnd::ShowMessage(const std::wstring& line1, const std::wstring& line2, int kind) {
  auto message = std::make_shared<Message>();
  message->line1 = line1;
  message->line2 = line2;
  message->kind = kind;
  {
    std::lock_guard<std::mutex> hold(messageLock);
    messages.push_back(message);
  }
  events.Wake();
  if (std::this_thread::get_id() == ownThread) {
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(messageLock);
        if (message->result != kPending) break;
      }
      Pump();
    }
  }
  std::unique_lock<std::mutex> hold(messageLock);
  messageAnswered.wait(hold, [&] { return message->result != kPending; });
  messages.erase(std::find(messages.begin(), messages.end(), message));
  const int result = message->result;
  hold.unlock();
  events.Wake();
  return result;
}

void CTerminalFrontEnd::CloseMessage(int result) {
  {
    std::lock_guard<std::mutex> hold(messageLock);
    if (messages.empty() || messages.back()->result != kPending) return;
    messages.back()->result = result;
  }
  messageAnswered.notify_all();
}

void CTerminalFrontEnd::RequestClose() {
  closeRequested = true;
  events.Wake();
}

void CTerminalFrontEnd::Run() {
  while (!closeRequested.load()) Pump();
  PrintNewMessages();
  dirty = true;
  Draw();
}

void CTerminalFrontEnd::AnswerNewest(int result) {
  {
    std::lock_guard<std::mutex> hold(messageLock);
    auto open = std::find_if(messages.rbegin(), messages.rend(),
                             [](const std::shared_ptr<Message>& m) { return m->result == kPending; });
    if (open == messages.rend()) return;
    (*open)->result = result;
  }
  messageAnswered.notify_all();
}

bool CTerminalFrontEnd::AwaitingInput() {
  std::lock_guard<std::mutex> hold(messageLock);
  return interactive && std::any_of(messages.begin(), messages.end(), [](const std::shared_ptr<Message>& m) {
           return m->printed && m->result == kPending;
         });
}

void CTerminalFrontEnd::PrintNewMessages() {
  std::vector<std::shared_ptr<Message>> fresh;
  {
    std::lock_guard<std::mutex> hold(messageLock);
    for (const auto& message : messages) {
      if (!message->printed && message->result == kPending) fresh.push_back(message);
    }
  }
  for (const auto& message : fresh) {
    // The state so far first, then the message below it; drawing starts anew
    // under the message.
    Draw();
    std::string text = "\n" + platform::WideToUtf8(message->line1) + "\n" +
                       platform::WideToUtf8(message->line2) + "\n";
    if (interactive) {
      text += message->kind == MessageOkCancel ? "OK or Cancel? [O/c] " : "Press Enter to continue.\n";
    }
    Write(text);
    linesInPlace = 0;
    bool answerNow = !interactive;
    {
      std::lock_guard<std::mutex> hold(messageLock);
      message->printed = true;
      // Nobody can answer without a terminal: an OK message is taken as read,
      // and a question is not confirmed.
      if (answerNow && message->result == kPending) message->result = message->kind == MessageOk ? 1 : 2;
      else answerNow = false;
    }
    if (answerNow) messageAnswered.notify_all();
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
  const int wait = answering ? -1 : terminal::DrawWait(dirty.load(), drawnBefore, platform::TickCount(), lastDraw);
  const unsigned seen = events.Wait(wait, answering, &input);
  if (seen & platform::ConsoleEvents::kInput) HandleInput();
  if (seen & platform::ConsoleEvents::kInputEnd) {
    interactive = false;
    AnswerNewest(0);
  }
  if (seen & platform::ConsoleEvents::kTerminate) HandleTerminate();
  if (seen & platform::ConsoleEvents::kInterrupt) HandleInterrupt();
  if (!AwaitingInput() && terminal::DrawWait(dirty.load(), drawnBefore, platform::TickCount(), lastDraw) == 0) {
    Draw();
  }
}

void CTerminalFrontEnd::HandleInput() {
  size_t end;
  while ((end = input.find('\n')) != std::string::npos) {
    const std::string line = input.substr(0, end);
    input.erase(0, end + 1);
    std::shared_ptr<Message> open;
    {
      std::lock_guard<std::mutex> hold(messageLock);
      for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if ((*it)->printed && (*it)->result == kPending) {
          open = *it;
          break;
        }
      }
    }
    if (!open) continue;  // typed while nothing was asked
    const int answer = open->kind == MessageOkCancel ? terminal::ParseAnswer(line) : 1;
    if (answer == 0) {
      Write("OK or Cancel? [O/c] ");
      continue;
    }
    {
      std::lock_guard<std::mutex> hold(messageLock);
      if (open->result == kPending) open->result = answer;
    }
    messageAnswered.notify_all();
  }
}

void CTerminalFrontEnd::HandleInterrupt() {
  if (!interactive) {
    HandleTerminate();
    return;
  }
  Write("\n");
  linesInPlace = 0;
  if (asking) {
    // Ctrl+C again while the question is open confirms it.
    AnswerNewest(1);
    return;
  }
  asking = true;
  AskToCancel(patcher, status, *this);
  asking = false;
}

void CTerminalFrontEnd::HandleTerminate() {
  CloseMessage(1);
  CancelPatching(patcher, status);
}

void CTerminalFrontEnd::Draw() {
  dirty = false;
  drawnBefore = true;
  lastDraw = platform::TickCount();
  const std::string text = platform::WideToUtf8(status.StatusText());
  const float file = status.fileProgress.load();
  const float overall = status.overallProgress.load();
  const int filePercent = terminal::Percent(file);
  const int overallPercent = terminal::Percent(overall);
  if (status.transferring.load()) {
    estimate.Add(status.transferDone.load(), status.transferTotal.load(), lastDraw);
    if (transferText.empty() || lastDraw - transferTextAt >= 1000) {
      transferText = TransferText(estimate);
      transferTextAt = lastDraw;
    }
  } else {
    estimate.Reset();
    transferText.clear();
  }

  if (inPlace) {
    const unsigned columns = platform::TerminalColumns();
    const std::vector<std::string> frame = {terminal::CutToWidth(text, columns > 1 ? columns - 1 : 1),
                                            terminal::BarLine("File", file, columns),
                                            terminal::TotalLine(overall, transferText, columns)};
    if (linesInPlace == 0 || frame != shownFrame) platform::RedrawLines(static_cast<unsigned>(linesInPlace), frame);
    shownFrame = frame;
    linesInPlace = static_cast<int>(frame.size());
  } else {
    std::string out;
    if (text != shownStatus) out += text + "\n";
    if (filePercent != shownFile || overallPercent != shownOverall) {
      out += "File " + std::to_string(filePercent) + "% / Total " + std::to_string(overallPercent) + "%\n";
    }
    Write(out);
  }
  shownStatus = text;
  shownFile = filePercent;
  shownOverall = overallPercent;
}

void CTerminalFrontEnd::Write(const std::string& text) {
  if (!text.empty()) platform::WriteStdout(text);
}
