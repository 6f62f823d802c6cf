// URL splitting and patch-file names.
#include <gtest/gtest.h>
#include <string>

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

TEST(RemotePath, SlashesBetweenFoldersAndEveryOtherByteOutsideTheUnreservedEncoded) {
  const struct Case {
    const char* patchPath;
    const char* name;
    const char* remote;
  } cases[] = {
      {"/Ostrend/Patch/", "data\\sub\\file.vek", "/Ostrend/Patch/data/sub/file.vek"},
      {"/", "q5.exe", "/q5.exe"},
      {"/", "Az09-._~", "/Az09-._~"},
      {"/p/", "data\\my file.txt ", "/p/data/my%20file.txt%20"},
      {"/p/", "a#b?c%d&e+f;g=h@i'j(k)l,m$n!o[p]q", "/p/a%23b%3Fc%25d%26e%2Bf%3Bg%3Dh%40i%27j%28k%29l%2Cm%24n%21o%5Bp%5Dq"},
      {"/p/", "d\xC3\xA9j\xC3\xA0.txt", "/p/d%C3%A9j%C3%A0.txt"},
      // The server's own path is sent as the patch-path file gives it.
      {"/a%20b/", "x y", "/a%20b/x%20y"},
  };
  for (const Case& c : cases) EXPECT_EQ(RemotePath(c.patchPath, c.name), c.remote) << c.name;
}
