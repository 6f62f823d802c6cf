// URL splitting and patch-file names.
#include <gtest/gtest.h>

#include "net/Download.h"

TEST(SplitUrl, Table) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    const char* path;
  } cases[] = {
      {"http://Patch.Example.com/a/b.dat", true, "Patch.Example.com", "/a/b.dat"},
      {"HTTP://Patch.Example.com/A/B.dat", true, "Patch.Example.com", "/A/B.dat"},
      {"http://host/", true, "host", "/"},
      {"http://host/p?q=1&r=/x", true, "host", "/p?q=1&r=/x"},
      {"http://host:8080/p", true, "host:8080", "/p"},
      // The scheme is found by a character search, not by matching "http://".
      {"https://host/a", true, "", "/host/a"},
      {"  http://host/a", true, "host", "/a"},
      {"xyz/abcdefgh/x", true, "gh", "/x"},
      {"http://host", false, "", ""},
      {"http://", false, "", ""},
      {"", false, "", ""},
      {"ftp.invalid", false, "", ""},      // no '/' after the host start
      {"zzzzzzzzzh/abcd", false, "", ""},  // 'h' within the last 7 characters
      {"nothing-here", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string host = "unchanged", path = "unchanged";
    ASSERT_EQ(SplitUrl(c.url, host, path), c.ok);
    EXPECT_EQ(host, c.ok ? c.host : "unchanged");
    EXPECT_EQ(path, c.ok ? c.path : "unchanged");
  }
}

TEST(RemotePath, BackslashesBecomeSlashes) {
  EXPECT_EQ(RemotePath("/Ostrend/Patch/", "data\\sub\\file.vek"), "/Ostrend/Patch/data/sub/file.vek");
  EXPECT_EQ(RemotePath("/", "q5.exe"), "/q5.exe");
}
