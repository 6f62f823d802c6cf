#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/Executable.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// What the patcher marks runnable: a plain file by its first bytes or by the
// file it replaces; a link in the file's place is left as it is, and so is
// what it names, wherever that is.
TEST(MarkIfProgram, MarksPlainFilesByTheirStartOrWhatTheyReplaceAndNeverFollowsALink) {
  TempDir dir;
  const struct {
    const char* what;
    std::string content;
    mode_t replacedMode;  // 0: nothing replaced
    bool linked;          // fresh is a link to a file outside
    mode_t expected;      // of the file (or what the link names) afterwards
  } cases[] = {
      {"script", "#!/bin/sh\n", 0, false, 0755},
      {"ELF", std::string("\x7f" "ELF\x02", 5), 0, false, 0755},
      {"data", "settings", 0, false, 0644},
      {"short", "#", 0, false, 0644},
      {"data over a program", "settings", 0750, false, 0755},
      {"data over data", "settings", 0640, false, 0644},
      {"link to a script", "#!/bin/sh\n", 0, true, 0644},
      {"link over a program", "settings", 0755, true, 0644},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir / ("file" + std::to_string(n)), replaced = dir / ("old" + std::to_string(n));
    const std::string outside = dir / ("outside" + std::to_string(n++));
    const std::string& written = c.linked ? outside : file;
    ASSERT_TRUE(WriteFile(written, c.content));
    ASSERT_EQ(chmod(written.c_str(), 0644), 0);
    if (c.linked) {
      ASSERT_EQ(symlink(outside.c_str(), file.c_str()), 0);
    }
    if (c.replacedMode != 0) {
      ASSERT_TRUE(WriteFile(replaced, "old"));
      ASSERT_EQ(chmod(replaced.c_str(), c.replacedMode), 0);
    }
    EXPECT_TRUE(platform::MarkIfProgram(file, c.replacedMode ? replaced : ""));
    EXPECT_EQ(ModeOf(written), c.expected);
  }
}

}  // namespace
