// The program's own command line, as both systems read and write it: what
// follows the program's own name, and arguments joined so that they split
// back unchanged.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Arguments.h"
#include "platform/Process.h"

namespace {

using namespace platform;

TEST(OwnCommandLine, TheArgumentsFollowTheProgramsNameAsWritten) {
  struct Case {
    const char* line;
    const char* arguments;
  } cases[] = {
      {R"(C:\Games\ostrend-patcher.exe -x)", "-x"},
      {R"("C:\My Games\ostrend-patcher.exe"  -x "a b")", R"(-x "a b")"},
      // Quotes only toggle in the program's name; a backslash escapes nothing.
      {R"("C:\My Games\p.exe"tail rest)", "rest"},
      {R"(C:\a\"b c\"d e)", "e"},
      {"p.exe\t-x\t\"\u00c4 \u00fc\"  \xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0", "-x\t\"\u00c4 \u00fc\"  \xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0"},
      {"p.exe", ""},
      {"p.exe   ", ""},
      {R"("unterminated name -x)", ""},
      {R"(p.exe "")", R"("")"},
  };
  for (const Case& c : cases) EXPECT_EQ(ArgumentsOfCommandLine(c.line), c.arguments) << c.line;
}

TEST(OwnCommandLine, JoinedArgumentsSplitBackUnchanged) {
  const std::vector<std::vector<std::string>> cases = {
      {"-x"},
      {"-x", "--server=eu"},
      {"a b", "c"},
      {"say \"hi\""},
      {"c:\\folder with blank\\", "x"},
      {"tail\\\\", ""},
      {"\u00c4 \u00fc", "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0"},
      // Bytes that are not text are handed on as they are.
      {"-name=caf\xe9", "\xff\xfe"},
  };
  for (const auto& arguments : cases) {
    const std::string line = JoinCommandLine(arguments);
    EXPECT_EQ(SplitCommandLine(line), arguments) << line;
  }
  EXPECT_EQ(JoinCommandLine({"-x", "-y"}), "-x -y");
  EXPECT_EQ(JoinCommandLine({}), "");
}

}  // namespace
