// The rules on names of an installation's files: the same answers on every
// system, and the patcher's own names beside the longest names still fit on
// the real file system.
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "platform/FileNames.h"
#include "platform/FileSystem.h"
#include "tests/support/TempDir.h"

namespace {

using namespace platform;
using testsupport::TempDir;

// Every name goes through both InstallNameRefusal and IsSafeRelativePath, so the two must agree:
// an accepted name gives an empty reason and counts as safe, and a refused name gives a reason and
// counts as unsafe.
TEST(InstallNames, WhatEverySystemCanHoldIsAcceptedAndNothingElse) {
  // 255 bytes is the longest component accepted; the 256-byte name, one byte over, must be refused
  // with a reason that mentions 255.
  const std::string longest(255, 'n');
  const std::string tooLong(256, 'n');
  // A name of 255 bytes, most of them in two-byte characters.
  std::string wideLongest;
  // 127 two-byte sequences make 254 bytes, and the x below brings the name to 255, so the limit is
  // counted in bytes, not characters.
  for (int i = 0; i < 127; ++i) wideLongest += "\xC3\xA9";
  wideLongest += "x";
  // Several accepted names sit close to refused ones. Device words with more letters (console,
  // com10, lpt) pass, suffixes not at the end (x.part.bak, x.tmpl) pass, and the bare words part
  // and tmp pass. The record's name passes inside data but is refused at the top.
  for (const std::string& name :
       {std::string("q5.exe"), std::string("data\\script.vek"), std::string("data/sub/x.dll"), std::string("a..b\\..c"),
        std::string(".x\\y"), std::string(" x"), std::string("data\\my file.txt"), std::string("a#b%c&d+e;f=g@h'i"),
        std::string("d\xC3\xA9j\xC3\xA0 vu.txt"), longest, "data\\" + longest, wideLongest,
        std::string("console.txt"), std::string("com10.txt"), std::string("lpt.txt"), std::string("aux1"),
        std::string("connect\\nul-less.txt"), std::string("x.part.bak"), std::string("x.tmpl"),
        std::string("data\\x.info"), std::string("data\\ostrend-patcher.state"), std::string("part"),
        std::string("tmp")}) {
    // The name is streamed into the failure message so a failed check shows which entry broke.
    EXPECT_EQ(InstallNameRefusal(name), "") << name;
    EXPECT_TRUE(IsSafeRelativePath(name)) << name;
  }
  // Each refused name carries a word its reason must contain, so the test checks which rule
  // refused it and not only that one did. Where two rules could apply, the word fixes which one
  // wins: "x:y" is reported as a drive, while "ab:c" is reported as a character Windows does not
  // allow.
  const struct Case {
    std::string name;
    const char* why;  // a word of the reason
  } refused[] = {
      {"", "empty"},
      {"\\windows\\x.dll", "root"},
      {"/etc/passwd", "root"},
      {"\\\\server\\share\\x", "root"},
      {"c:\\x.dll", "drive"},
      {"C:x.dll", "drive"},
      {"..", "dots"},
      {"data\\..\\..\\x", "dots"},
      {"data/../x", "dots"},
      {".", "dots"},
      {"data\\. \\x", "dots"},
      {".. \\x", "dots"},
      {"data\\\\x", "empty"},
      {"data\\", "empty"},
      {"x.", "dot or a blank"},
      {"data\\my file.txt ", "dot or a blank"},
      {"data. \\a.dat", "dot or a blank"},
      {tooLong, "255"},
      {"data\\" + tooLong + "\\x", "255"},
      {"ab:c", "Windows does not allow"},
      {"data\\a.txt:stream", "Windows does not allow"},
      {"x:y", "drive"},
      {"a<b", "Windows does not allow"},
      {"a>b", "Windows does not allow"},
      {"a\"b", "Windows does not allow"},
      {"a|b", "Windows does not allow"},
      {"a?b", "Windows does not allow"},
      {"a*b", "Windows does not allow"},
      {"a\tb", "control"},
      {std::string("a\x01") + "b", "control"},
      {"CON", "device"},
      {"con.txt", "device"},
      {"data\\Prn.tar.gz", "device"},
      {"aux", "device"},
      {"NUL .txt", "device"},
      {"data\\com1", "device"},
      {"COM9.log", "device"},
      {"com0", "device"},
      {"lpt1.dat", "device"},
      {"LPT9", "device"},
      {"com\xC2\xB9.txt", "device"},
      {"lpt\xC2\xB3", "device"},
      {"CONIN$", "device"},
      {"conout$.x", "device"},
      {"nul\\x.txt", "device"},
      {"data\\a.bin.part", "patcher's own"},
      {"data\\A.BIN.PART", "patcher's own"},
      {"data\\a.bin.part.info", "patcher's own"},
      {"x.vek.tmp", "patcher's own"},
      {"ostrend-patcher.tmp.tmp", "patcher's own"},
      {"ostrend-patcher.tmp.tmp.info", "patcher's own"},
      {".part", "patcher's own"},
      {"ostrend-patcher.state", "record"},
      {"OSTREND-PATCHER.STATE", "record"},
      {"Ostrend-Patcher.Release", "record"},
  };
  for (const Case& c : refused) {
    const std::string why = InstallNameRefusal(c.name);
    // The word is looked for anywhere in the reason, so the reason's wording may change around it;
    // the reason is printed with the name when the word is missing.
    EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    EXPECT_FALSE(IsSafeRelativePath(c.name)) << c.name;
  }
}

// One key per file: letter case is folded, backslashes become slashes and trailing dots and blanks
// are dropped. So "Data\\Sub\\A.DAT" and "data/sub\\a.dat" meet at "data/sub/a.dat", while a
// longer suffix still gives a different key.
TEST(InstallNames, TheSameFileHasOneKey) {
  EXPECT_EQ(FileNameKey("Data\\Sub\\A.DAT"), "data/sub/a.dat");
  EXPECT_EQ(FileNameKey("data/sub\\a.dat"), "data/sub/a.dat");
  EXPECT_EQ(FileNameKey("a.dat. "), "a.dat");
  EXPECT_NE(FileNameKey("a.dat"), FileNameKey("a.dat.bak"));
}

// Beside a name of any length the patcher's partial, its record and a
// temporary file have names the file system takes, each its own, and short
// names are kept as they are.
TEST(InstallNames, OwnFilesBesideTheLongestNamesFitAndDiffer) {
  // A name short enough keeps its path and just gets the suffix appended, with or without the
  // third argument.
  EXPECT_EQ(SiblingPath("c:/games/q5.exe", kPartialSuffix, 5), "c:/games/q5.exe.part");
  EXPECT_EQ(SiblingPath("data\\x.vek", kTemporarySuffix), "data\\x.vek.tmp");
#ifdef _WIN32
  GTEST_SKIP() << "a temporary folder's path with a name of 255 characters is longer than the "
                  "260 characters the Windows file layer opens";
#endif
  // The names are tried on a real folder, so the file system itself must accept every name made
  // here.
  TempDir dir;
  const std::string folder = dir.Path() + "/";

  // 127 two-byte sequences are 254 bytes, so "accented + x" is 255 bytes and "accented" alone is
  // 254.
  std::string accented;
  for (int i = 0; i < 127; ++i) accented += "\xC3\xA9";
  // The short cases show kPartialSuffix as ".part", five bytes. A 250-byte name plus it is exactly
  // 255, and a 251-byte name would be 256, so SiblingPath must shorten it. The 255-byte name with
  // a "b" at byte 240 differs from the all-"a" name only in its tail.
  for (const std::string& name : {std::string(250, 'a'), std::string(251, 'a'), std::string(255, 'a'),
                                  std::string(255, 'a').replace(240, 1, "b"), accented + "x", accented}) {
    // The size is traced so a failure tells which of the six names it came from.
    SCOPED_TRACE(name.size());
    const std::string target = folder + name;
    // The target is created first, so the name itself is known to fit, and any failure below
    // concerns its siblings.
    ASSERT_TRUE(Fs().Open(target, OpenMode::CreateAlways)) << name.size();
    const std::string partial = SiblingPath(target, kPartialSuffix, 5);
    const std::string record = partial + kRecordSuffix;
    const std::string temporary = SiblingPath(target, kTemporarySuffix);
    // The partial stays in the target's own folder; only the last component may be shortened.
    EXPECT_EQ(partial.substr(0, folder.size()), folder);
    EXPECT_TRUE(partial.ends_with(kPartialSuffix));
    EXPECT_TRUE(temporary.ends_with(kTemporarySuffix));
    EXPECT_EQ(SiblingPath(target, kPartialSuffix, 5), partial);  // the same every time
    for (const std::string& own : {partial, record, temporary}) {
      // Only the component after the folder is measured against kMaxComponentBytes, since the
      // folder's path may be any length.
      EXPECT_LE(own.size() - folder.size(), kMaxComponentBytes);
      EXPECT_FALSE(IsSafeRelativePath(own.substr(folder.size()))) << own;  // never a name a release lists
      // Creating each file checks that the file system really takes the name, beyond its byte
      // count.
      EXPECT_TRUE(Fs().Open(own, OpenMode::CreateAlways)) << own.substr(folder.size());
    }
  }
  // Two long names that differ only beyond the kept head get different partials.
  EXPECT_NE(SiblingPath(std::string(255, 'a'), kPartialSuffix, 5),
            SiblingPath(std::string(255, 'a').replace(240, 1, "b"), kPartialSuffix, 5));
}

}  // namespace
