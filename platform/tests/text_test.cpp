// Text conversion and the tick counter: the same expectations on every system.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "platform/System.h"

namespace {

using namespace platform;

TEST(TextConversion, RoundTripsValidText) {
  const std::wstring texts[] = {
      L"plain ASCII",
      L"caf\u00e9 \u00fcber",
      L"\u6e38\u620f \u0416",
      L"\U0001F3AE emoji",
      std::wstring(L"nul\0inside", 10),
  };
  for (const std::wstring& wide : texts) {
    const std::string narrow = WideToNarrow(wide);
    EXPECT_FALSE(narrow.empty());
    EXPECT_EQ(WideToUtf8(wide), narrow);
    EXPECT_EQ(NarrowToWide(narrow), wide);
  }
  EXPECT_EQ(WideToUtf8(L"\u00e9\U0001F3AE"), "\xC3\xA9\xF0\x9F\x8E\xAE");
}

TEST(TextConversion, InvalidOrEmptyTextGivesEmpty) {
  const std::string badNarrow[] = {
      "",
      "ok\xFFok",          // byte that never occurs
      "\xC3",              // truncated sequence
      "\xC3(",             // bad continuation
      "\xC0\xAF",          // overlong "/"
      "\xE0\x80\xAF",      // overlong, three bytes
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\x80",              // lone continuation
  };
  for (const std::string& text : badNarrow) EXPECT_EQ(NarrowToWide(text), L"") << text;

  const std::wstring badWide[] = {
      L"",
      std::wstring(1, static_cast<wchar_t>(0xD800)),
      L"a" + std::wstring(1, static_cast<wchar_t>(0xDFFF)),
  };
  for (const std::wstring& text : badWide) {
    EXPECT_EQ(WideToNarrow(text), "");
    EXPECT_EQ(WideToUtf8(text), "");
  }
  // Beyond U+10FFFF: only a 32-bit wide character can hold it (on Windows
  // wide text is UTF-16, and the lone surrogates above stand for it).
  if constexpr (sizeof(wchar_t) == 4) {
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "");
  }
}

TEST(TextConversion, AsciiCaseTouchesOnlyAsciiLetters) {
  EXPECT_EQ(AsciiLower("C:\\Games\\OSTREND\\Data@[`{ \xC3\x89"), "c:\\games\\ostrend\\data@[`{ \xC3\x89");
  EXPECT_EQ(AsciiUpper("q5.exe az@[`{ \xC3\xA9"), "Q5.EXE AZ@[`{ \xC3\xA9");
}

// Windows' tick counter moves in steps of the system timer (10 to 16 ms).
#ifdef _WIN32
constexpr uint32_t kTickStep = 16;
#else
constexpr uint32_t kTickStep = 0;
#endif

TEST(System, TickCountAdvancesWithSleep) {
  const uint32_t before = TickCount();
  SleepMs(30);
  const uint32_t elapsed = TickCount() - before;  // unsigned: correct across a wrap
  EXPECT_GE(elapsed, 30u - kTickStep);
  EXPECT_LT(elapsed, 5000u);
}

}  // namespace
