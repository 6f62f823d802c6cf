// Numbers read the same whatever the player's locale: the window runs under
// the locale the toolkit takes from the environment, the terminal under the
// C locale, and both write their amounts and rates with the texts below.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/TerminalFrontEnd.h"
#include "app/TransferRate.h"
#include "tests/support/TempDir.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr char kGerman[] = "de_DE.UTF-8";

// The process under a German locale (one of the system's, or one compiled
// into a folder of the test's own when the system has none), as the window's
// toolkit sets it up; the C locale again at the end.
class GermanLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::setlocale(LC_ALL, kGerman)) {
      const std::string made = folder / kGerman;
      const std::string command = "localedef -i de_DE -f UTF-8 '" + made + "' >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) GTEST_SKIP() << "no German locale, and localedef cannot make one";
      ASSERT_EQ(setenv("LOCPATH", folder.Path().c_str(), 1), 0);
      locPathSet = true;
      if (!std::setlocale(LC_ALL, kGerman)) GTEST_SKIP() << "the German locale made by localedef does not load";
    }
    // The locale is in force: the C library writes a decimal comma.
    char text[16];
    std::snprintf(text, sizeof(text), "%.1f", 1.5);
    ASSERT_EQ(std::string(text), "1,5");
  }
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    if (locPathSet) unsetenv("LOCPATH");
  }

  testsupport::TempDir folder;
  bool locPathSet = false;
};

TEST_F(GermanLocale, AmountsAndRatesKeepTheDecimalPoint) {
  EXPECT_EQ(FormatRate(1.4 * kMiB), "1.4 MB/s");
  EXPECT_EQ(FormatRate(2.5 * 1024.0 * kMiB), "2.5 GB/s");
  EXPECT_EQ(FormatDiskAmount(static_cast<uint64_t>(2.4 * 1024.0 * kMiB), true), "2.4 GB");
  // The terminal's Total line, as the window's rate label, holds that text.
  CTransferEstimate estimate;
  estimate.Add(static_cast<uint64_t>(0.1 * kMiB), static_cast<uint64_t>(100 * kMiB), 0);
  estimate.Add(static_cast<uint64_t>(2.9 * kMiB), static_cast<uint64_t>(100 * kMiB), 2000);
  const std::string transfer = TransferText(estimate);
  EXPECT_EQ(transfer.rfind("1.4 MB/s, ", 0), 0u) << transfer;
  EXPECT_NE(terminal::TotalLine(0.5f, TransferPieces(estimate), 120).find("  1.4 MB/s, "), std::string::npos);
}

TEST(FormatDecimal, Table) {
  const struct {
    double value;
    int decimals;
    const char* text;
  } cases[] = {{1.4, 1, "1.4"},  {1.04, 1, "1.0"},  {0.06, 1, "0.1"},  {9.96, 1, "10.0"}, {1.25, 1, "1.2"},
               {12.4, 0, "12"},  {0.0, 2, "0.00"},  {3.25, 3, "3.250"}, {-1.5, 1, "-1.5"}, {-0.01, 1, "0.0"}};
  for (const auto& c : cases) EXPECT_EQ(FormatDecimal(c.value, c.decimals), c.text) << c.value << " " << c.decimals;
}

}  // namespace
