// The terminal front end's drawing decisions.
#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>

#include "app/TerminalFrontEnd.h"

namespace {

TEST(Terminal, PercentTruncatesAsTheBarsDo) {
  EXPECT_EQ(terminal::Percent(0.5f), 50);
  EXPECT_EQ(terminal::Percent(0.999f), 99);
  EXPECT_EQ(terminal::Percent(1.0f), 100);
  EXPECT_EQ(terminal::Percent(0.0f), 0);
  EXPECT_EQ(terminal::Percent(NAN), 0);
  EXPECT_EQ(terminal::Percent(1.5f), 100);
}

TEST(Terminal, TotalLineCarriesTheRateAfterTheBarAndStillFits) {
  const std::string rate = "1.2 MB/s, 3 min 05 s left";
  EXPECT_EQ(terminal::TotalLine(0.5f, "", 80), terminal::BarLine("Total", 0.5f, 80));
  for (unsigned columns : {40u, 60u, 80u, 200u}) {
    const std::string line = terminal::TotalLine(0.5f, rate, columns);
    EXPECT_LT(line.size(), columns) << line;
    if (columns >= 60) {
      EXPECT_EQ(line.substr(line.size() - rate.size() - 6), " 50%  " + rate) << line;
    }
  }
}

TEST(Terminal, BarFitsTheTerminalAndShowsItsPercentage) {
  for (unsigned columns : {20u, 40u, 80u, 200u}) {
    const std::string half = terminal::BarLine("File", 0.5f, columns);
    EXPECT_LT(half.size(), std::max(columns, 26u)) << half;
    EXPECT_EQ(half.substr(half.size() - 4), " 50%");
  }
  const std::string full = terminal::BarLine("Total", 1.0f, 80);
  EXPECT_EQ(full.find('-'), std::string::npos);
  EXPECT_EQ(full.substr(full.size() - 4), "100%");
  EXPECT_EQ(terminal::BarLine("File", 0.0f, 80).find('#'), std::string::npos);
}

TEST(Terminal, DrawsAtMostTenTimesASecond) {
  EXPECT_EQ(terminal::DrawWait(false, true, 1000, 0), -1);      // nothing asked
  EXPECT_EQ(terminal::DrawWait(true, false, 5, 0), 0);          // first drawing at once
  EXPECT_EQ(terminal::DrawWait(true, true, 1030, 1000), 70);    // too soon: wait the rest
  EXPECT_EQ(terminal::DrawWait(true, true, 1100, 1000), 0);
  EXPECT_EQ(terminal::DrawWait(true, true, 20, 0xFFFFFFF0u), 64);  // across the tick wrap
}

TEST(Terminal, CutsTextByCharactersNotBytes) {
  EXPECT_EQ(terminal::CutToWidth("FILE : a.vek/", 6), "FILE :");
  EXPECT_EQ(terminal::CutToWidth("\xc3\xa9t\xc3\xa9", 2), "\xc3\xa9t");
  EXPECT_EQ(terminal::CutToWidth("short", 80), "short");
}

TEST(Terminal, AnswersToTheQuestion) {
  for (const char* ok : {"", "o", "OK", " y ", "yes\r"}) EXPECT_EQ(terminal::ParseAnswer(ok), 1) << ok;
  for (const char* cancel : {"c", "Cancel", "n", "no"}) EXPECT_EQ(terminal::ParseAnswer(cancel), 2) << cancel;
  EXPECT_EQ(terminal::ParseAnswer("maybe"), 0);
}

}  // namespace
