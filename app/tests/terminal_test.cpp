// The terminal front end's drawing decisions.
#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/DesktopHook.h"
#include "app/FrontEnd.h"
#include "app/Procedure.h"
#include "app/TerminalFrontEnd.h"

namespace {

// The setting as players type it: a command prompt keeps the blank before
// "&" in `set OSTREND_FRONT_END=terminal & start /wait ostrend-patcher.exe`.
TEST(Terminal, TheSettingAsksForTheTerminalInAnyLetterCaseAndWithBlanksAround) {
  // A null value means the variable is unset; an empty string means it is set to nothing.
  struct Case {
    const char* value;  // null: not set
    bool terminal;
  };
  // Letter case and surrounding spaces, tabs or carriage returns are accepted. An inner blank,
  // extra letters, an empty value or any other word is not.
  const Case cases[] = {{"terminal", true},  {"Terminal", true},    {"TERMINAL", true},  {"terminal ", true},
                        {" terminal", true}, {"\tterminal\r", true}, {nullptr, false},    {"", false},
                        {"window", false},   {"terminals", false},  {"term inal", false}, {"1", false}};
  for (const Case& c : cases) {
    if (c.value) {
      // The final argument 1 overwrites the value left by the previous case.
      setenv(kFrontEndSetting, c.value, 1);
    } else {
      unsetenv(kFrontEndSetting);
    }
    EXPECT_EQ(TerminalFrontEndAsked(), c.terminal) << (c.value ? c.value : "(not set)");
  }
  // The variable is unset afterwards so later tests run without the setting.
  unsetenv(kFrontEndSetting);
}

// Percent truncates, so 0.999 gives 99. NaN gives 0, and values above 1 are clamped to 100.
TEST(Terminal, PercentTruncatesAsTheBarsDo) {
  EXPECT_EQ(terminal::Percent(0.5f), 50);
  EXPECT_EQ(terminal::Percent(0.999f), 99);
  EXPECT_EQ(terminal::Percent(1.0f), 100);
  EXPECT_EQ(terminal::Percent(0.0f), 0);
  EXPECT_EQ(terminal::Percent(NAN), 0);
  EXPECT_EQ(terminal::Percent(1.5f), 100);
}

// With no pieces the total line is the plain bar line. At 60 columns and above, the full
// 31-character tail follows the bar, and the line always stays shorter than the column count.
TEST(Terminal, TotalLineCarriesTheRateAfterTheBarAndStillFits) {
  const std::vector<std::string> transfer = {"1.2 MB/s", "3 min 05 s left"};
  EXPECT_EQ(terminal::TotalLine(0.5f, {}, 80), terminal::BarLine("Total", 0.5f, 80));
  for (unsigned columns : {40u, 60u, 80u, 200u}) {
    const std::string line = terminal::TotalLine(0.5f, transfer, columns);
    EXPECT_LT(line.size(), columns) << line;
    if (columns >= 60) {
      EXPECT_EQ(line.substr(line.size() - 31), " 50%  1.2 MB/s, 3 min 05 s left") << line;
    }
  }
}

// The bar keeps its width on a terminal of the same size whether the rate is
// shown or not; what follows it is whole pieces or nothing, never a cut word.
TEST(Terminal, TotalLineKeepsItsBarAndCutsWholePieces) {
  const std::vector<std::string> longest = {"1024 KB/s", "59 min 59 s left"};
  const struct {
    unsigned columns;
    std::vector<std::string> pieces;
    const char* tail;  // after the bar's "] nn%"
  } cases[] = {
      {80, longest, "  1024 KB/s, 59 min 59 s left"},
      {80, {"1.4 MB/s", "35 s left"}, "  1.4 MB/s, 35 s left"},
      {40, {"1.4 MB/s", "35 s left"}, "  1.4 MB/s"},
      {35, {"1.4 MB/s", "35 s left"}, "  1.4 MB/s"},
      {34, {"1.4 MB/s", "35 s left"}, ""},
      {20, {"1.4 MB/s", "35 s left"}, ""},
      {40, {}, ""},
  };
  // Each line must be the bare bar plus exactly the tail, which shows that the rate never narrows
  // the bar. At 40 and 35 columns only the rate fits (10 characters); at 34 nothing does.
  for (const auto& c : cases) {
    const std::string bare = terminal::BarLine("Total", 0.5f, c.columns);
    const std::string line = terminal::TotalLine(0.5f, c.pieces, c.columns);
    EXPECT_EQ(line, bare + c.tail) << c.columns;
    // The length bound is checked only from 26 columns up, matching the max(columns, 26) bound in
    // the bar test.
    if (c.columns >= 26) {
      EXPECT_LT(line.size(), c.columns) << line;
    }
  }
  // Both bars share one width, which only the terminal's columns set.
  for (unsigned columns : {20u, 40u, 60u, 80u, 200u}) {
    // "File" and "Total" differ in length, yet both lines have the same size and the same position
    // for ']'.
    const std::string file = terminal::BarLine("File", 0.3f, columns);
    const std::string total = terminal::BarLine("Total", 0.9f, columns);
    EXPECT_EQ(file.size(), total.size()) << columns;
    EXPECT_EQ(file.find(']'), total.find(']')) << columns;
  }
}

TEST(Terminal, BarFitsTheTerminalAndShowsItsPercentage) {
  for (unsigned columns : {20u, 40u, 80u, 200u}) {
    const std::string half = terminal::BarLine("File", 0.5f, columns);
    // Below 26 columns the bar may reach 26 characters, so the bound is max(columns, 26).
    EXPECT_LT(half.size(), std::max(columns, 26u)) << half;
    EXPECT_EQ(half.substr(half.size() - 4), " 50%");
  }
  const std::string full = terminal::BarLine("Total", 1.0f, 80);
  // A full bar shows no unfilled '-', and an empty bar shows no filled '#'.
  EXPECT_EQ(full.find('-'), std::string::npos);
  EXPECT_EQ(full.substr(full.size() - 4), "100%");
  EXPECT_EQ(terminal::BarLine("File", 0.0f, 80).find('#'), std::string::npos);
}

// The result is -1 when the first flag is false and 0 when the second is false. Otherwise it is
// 100 ms minus the time since the last drawing, and never below 0.
TEST(Terminal, DrawsAtMostTenTimesASecond) {
  EXPECT_EQ(terminal::DrawWait(false, true, 1000, 0), -1);      // nothing asked
  EXPECT_EQ(terminal::DrawWait(true, false, 5, 0), 0);          // first drawing at once
  EXPECT_EQ(terminal::DrawWait(true, true, 1030, 1000), 70);    // too soon: wait the rest
  EXPECT_EQ(terminal::DrawWait(true, true, 1100, 1000), 0);
  // The unsigned subtraction wraps: 20 - 0xFFFFFFF0 is 36 ms elapsed, so 100 - 36 = 64 ms remain.
  EXPECT_EQ(terminal::DrawWait(true, true, 20, 0xFFFFFFF0u), 64);  // across the tick wrap
}

TEST(Terminal, CutsTextByCharactersNotBytes) {
  EXPECT_EQ(terminal::CutToWidth("FILE : a.vek/", 6), "FILE :");
  // Each two-byte sequence counts as one character, so two characters take three bytes.
  EXPECT_EQ(terminal::CutToWidth("\xc3\xa9t\xc3\xa9", 2), "\xc3\xa9t");
  EXPECT_EQ(terminal::CutToWidth("short", 80), "short");
}

// CutWhole keeps the longest prefix that ends before a blank and fits. "Downloading 35 s left"
// fits whole in 21 columns, and gives nothing at 10 because its first word is 11 characters long.
TEST(Terminal, CutsTheStatusLineAtABlank) {
  const struct {
    const char* text;
    unsigned columns;
    const char* cut;
  } cases[] = {
      {"Downloading 35 s left", 40, "Downloading 35 s left"},
      {"Downloading 35 s left", 21, "Downloading 35 s left"},
      {"Downloading 35 s left", 20, "Downloading 35 s"},
      {"Downloading 35 s left", 15, "Downloading 35"},
      {"Downloading 35 s left", 12, "Downloading"},
      {"Downloading 35 s left", 11, "Downloading"},
      {"Downloading 35 s left", 10, ""},
      {"FILE : data/movie.vek/intro.bik", 20, "FILE :"},
      {"\xc3\xa9t\xc3\xa9 long", 4, "\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal::CutWhole(c.text, c.columns), c.cut) << c.text << " " << c.columns;

  // The status line keeps some of its names when a blank would leave only the caption.
  const struct {
    const char* text;
    unsigned columns;
    const char* cut;
  } status[] = {
      {"FILE : data/movie.vek/intro.bik", 20, "FILE : data/movie.ve"},
      {"FILE : a.vek b.vek", 14, "FILE : a.vek"},
      {"Downloading 35 s left", 20, "Downloading 35 s"},
      {"FILE : x", 4, "FILE"},
  };
  for (const auto& c : status) {
    EXPECT_EQ(terminal::CutStatusLine(c.text, c.columns), c.cut) << c.text << " " << c.columns;
  }
}

// Drawing in place needs a terminal. A TERM of "dumb" or an empty TERM disables it, while an unset
// TERM still allows it.
TEST(Terminal, DrawsInPlaceOnlyOnATerminalThatMovesItsCursor) {
  const struct {
    bool isTerminal;
    const char* term;
    bool inPlace;
  } cases[] = {
      {true, "xterm-256color", true}, {true, "linux", true}, {true, "dumb", false}, {true, "", false},
      {true, nullptr, true},          {false, "xterm", false}, {false, "dumb", false}, {false, nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminal::DrawsInPlace(c.isTerminal, c.term), c.inPlace)
        << c.isTerminal << " " << (c.term ? c.term : "null");
  }
}

TEST(Terminal, ClosingLineSaysWhatTheRunDid) {
  // The sizes shown are in 1024-based units: 302000 bytes shows as 295 KB, and 2576980378 bytes
  // shows as 2.4 GB. Times are truncated, so 400 ms shows as 0 s, 185400 ms as 3 min 05 s, and
  // 3720000 ms as 1 h 02 min.
  constexpr uint64_t kMiB = 1024 * 1024;
  const struct {
    PatchOutcome outcome;
    // The case with six values also fills a count of files built from a delta and the bytes the
    // deltas saved.
    PatchSummary summary;  // downloaded, rebuilt, repaired, fetched
    uint32_t ms;
    const char* log;
    const char* line;
  } cases[] = {
      {PatchOutcome::Started, {0, 0, 0, 0}, 900, "/s/patcher.log", "Up to date"},
      {PatchOutcome::Started, {15, 2, 0, 84 * kMiB}, 42000, "/s/patcher.log",
       "Patched 17 files (15 downloaded, 2 rebuilt), 84 MB fetched in 42 s"},
      {PatchOutcome::Started, {1, 0, 0, 300 * 1024}, 400, "", "Patched 1 file (1 downloaded), 300 KB fetched in 0 s"},
      {PatchOutcome::Started, {0, 0, 1, 1468006}, 185400, "",
       "Patched 1 file (1 repaired), 1.4 MB fetched in 3 min 05 s"},
      {PatchOutcome::Started, {1, 1, 1, 302000}, 2000, "",
       "Patched 3 files (1 downloaded, 1 rebuilt, 1 repaired), 295 KB fetched in 2 s"},
      {PatchOutcome::Started, {0, 900, 0, 2576980378ull}, 3720000, "",
       "Patched 900 files (900 rebuilt), 2.4 GB fetched in 1 h 02 min"},
      {PatchOutcome::Started, {2, 0, 0, 3 * kMiB, 1, 148 * kMiB}, 12000, "",
       "Patched 3 files (2 downloaded, 1 from a delta), 3.0 MB fetched in 12 s, 148 MB saved by deltas"},
      {PatchOutcome::Cancelled, {17, 0, 0, 84 * kMiB}, 1000, "/s/patcher.log", "Cancelled"},
      {PatchOutcome::Failed, {17, 0, 0, 84 * kMiB}, 1000, "/s/patcher.log", "Failed; the log says why: /s/patcher.log"},
      {PatchOutcome::Failed, {}, 0, "", "Failed"},
  };
  // The log path appears only on failure, and only when it is not empty. Cancelled and up-to-date
  // runs end with a short word.
  for (const auto& c : cases) {
    EXPECT_EQ(terminal::ClosingLine(c.outcome, c.summary, c.ms, c.log), c.line) << c.line;
  }
}

TEST(Terminal, ThePromptNamesTheKeysItTakes) {
  const std::string question = terminal::Prompt(MessageKind::OkCancel);
  for (const char* key : {"Enter", "y", "Ctrl+C", "n"}) EXPECT_NE(question.find(key), std::string::npos) << key;
  // Each key the prompt names gives the answer it names.
  EXPECT_EQ(terminal::ParseAnswer("y"), MessageAnswer::Ok);
  // An empty line, which is what Enter alone gives, counts as Ok.
  EXPECT_EQ(terminal::ParseAnswer(""), MessageAnswer::Ok);
  EXPECT_EQ(terminal::ParseAnswer("n"), MessageAnswer::Cancel);
  EXPECT_EQ(terminal::Prompt(MessageKind::Ok), "Press Enter to continue.\n");
}

TEST(Terminal, AnswersToTheQuestion) {
  // Answers are trimmed and matched without regard to case. A single initial letter or the whole
  // word is accepted.
  for (const char* ok : {"", "o", "OK", " y ", "yes\r"}) {
    EXPECT_EQ(terminal::ParseAnswer(ok), MessageAnswer::Ok) << ok;
  }
  for (const char* cancel : {"c", "Cancel", "n", "no"}) {
    EXPECT_EQ(terminal::ParseAnswer(cancel), MessageAnswer::Cancel) << cancel;
  }
  EXPECT_EQ(terminal::ParseAnswer("maybe"), MessageAnswer::None);
}

// The line under the bars names the keys, and the pause key it names is taken
// (as typed, whatever the case and blanks); an answer's words are not.
TEST(Terminal, TheKeysLineNamesThePauseKeyItTakes) {
  // The keys line names the same keys whether paused or not; "Paused" appears only while paused.
  for (bool paused : {false, true}) {
    const std::string line = terminal::KeysLine(paused);
    for (const char* key : {"p, Enter", "Ctrl+C"}) EXPECT_NE(line.find(key), std::string::npos) << line;
    EXPECT_EQ(line.find("Paused") != std::string::npos, paused) << line;
  }
  for (const char* pause : {"p", "P", " p ", "pause\r"}) EXPECT_TRUE(terminal::IsPauseKey(pause)) << pause;
  // An empty line is not a pause, which keeps Enter alone free to mean Ok at the prompt. The
  // answer letters are not pause keys either.
  for (const char* other : {"", "y", "n", "pp", "o"}) EXPECT_FALSE(terminal::IsPauseKey(other)) << other;
}

}  // namespace
