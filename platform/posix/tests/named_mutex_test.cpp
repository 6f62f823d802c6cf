#include <fcntl.h>
#include <initializer_list>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/Errors.h"
#include "platform/NamedMutex.h"

namespace {

using platform::NamedMutex;

// A name no other test run uses at the same time; with a "\" as names may have.
std::string UniqueName(const char* tag) {
  return std::string("Local\\ostrend-test-") + tag + "-" + std::to_string(getpid());
}

// Whether a NamedMutex of this process sees the mutex as taken by someone else.
bool TakenElsewhere(const std::string& name) {
  NamedMutex probe;
  bool exists = false;
  EXPECT_TRUE(probe.Create(name, &exists));
  EXPECT_EQ(probe.Held(), !exists);
  return exists;
}

TEST(NamedMutex, SecondHandleInThisProcessSeesItUntilReleased) {
  const std::string name = UniqueName("local");
  NamedMutex first;
  bool exists = true;
  ASSERT_TRUE(first.Create(name, &exists));
  EXPECT_FALSE(exists);
  EXPECT_TRUE(first.Held());

  NamedMutex second;
  ASSERT_TRUE(second.Create(name, &exists));
  EXPECT_TRUE(exists);
  EXPECT_FALSE(second.Held());
  EXPECT_EQ(platform::LastError(), platform::kErrorAlreadyExists);

  first.Release();
  EXPECT_FALSE(first.Held());
  EXPECT_FALSE(TakenElsewhere(name));
  {
    NamedMutex scoped;
    ASSERT_TRUE(scoped.Create(name, &exists));
    EXPECT_FALSE(exists);
  }
  EXPECT_FALSE(TakenElsewhere(name));  // destruction released it
}

// A child process takes the mutex, says so through a pipe, and then either
// exits when told to or is killed while holding it.
TEST(NamedMutex, OtherProcessHoldsItUntilItEndsOrDies) {
  const std::string name = UniqueName("shared");
  for (const bool kill : {false, true}) {
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      NamedMutex held;
      bool exists = true;
      const char status = held.Create(name, &exists) && !exists ? 'y' : 'n';
      if (write(ready[1], &status, 1) != 1) _exit(1);
      char go;
      if (read(done[0], &go, 1) != 1) _exit(1);
      held.Release();
      _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    char status = 0;
    ASSERT_EQ(read(ready[0], &status, 1), 1);
    EXPECT_EQ(status, 'y');
    EXPECT_TRUE(TakenElsewhere(name)) << "kill=" << kill;

    if (kill) {
      ::kill(child, SIGKILL);
    } else {
      ASSERT_EQ(write(done[1], "x", 1), 1);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    close(ready[0]);
    close(done[1]);
    EXPECT_FALSE(TakenElsewhere(name)) << "kill=" << kill;
  }
}

// Without a usable runtime folder (none set, missing, a file in its place)
// the private folder holds the lock: the first holder takes it, a second sees
// it taken, and nothing reads as "held elsewhere" merely because the runtime
// folder cannot be used.
TEST(NamedMutex, WithoutAUsableRuntimeFolderUsesAPrivateFolderOfTheUser) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = runtime ? runtime : "";
  char scratch[] = "/tmp/ostrend-mutex-test-XXXXXX";
  ASSERT_NE(mkdtemp(scratch), nullptr);
  const std::string notAFolder = std::string(scratch) + "/file";
  ASSERT_EQ(close(open(notAFolder.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
  const struct {
    const char* name;
    std::string runtime;  // "" unsets it
  } cases[] = {{"unset", ""}, {"missing", std::string(scratch) + "/gone"}, {"file", notAFolder}};
  for (const auto& c : cases) {
    if (c.runtime.empty()) {
      unsetenv("XDG_RUNTIME_DIR");
    } else {
      setenv("XDG_RUNTIME_DIR", c.runtime.c_str(), 1);
    }
    const std::string name = UniqueName(c.name);
    NamedMutex first, second;
    bool exists = true;
    EXPECT_TRUE(first.Create(name, &exists)) << c.name;
    EXPECT_FALSE(exists) << c.name;
    EXPECT_TRUE(first.Held()) << c.name;
    EXPECT_TRUE(second.Create(name, &exists)) << c.name;
    EXPECT_TRUE(exists) << c.name;
  }
  if (runtime) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  unlink(notAFolder.c_str());
  rmdir(scratch);

  struct stat st;
  ASSERT_EQ(lstat(("/tmp/ostrend-" + std::to_string(getuid())).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, getuid());
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Another user who made the private folder's name first (here root, for a
// user the test becomes) cannot make every start read as "already running":
// the lock moves to the user's own cache folder.
TEST(NamedMutex, AFolderAnotherUserTookIsPassedOver) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to act as two users";
  const uid_t user = 65533;  // an unused id
  const std::string squatted = "/tmp/ostrend-" + std::to_string(user);
  rmdir(squatted.c_str());
  ASSERT_EQ(mkdir(squatted.c_str(), 0700), 0);  // root's, not the user's
  char home[] = "/tmp/ostrend-mutex-home-XXXXXX";
  ASSERT_NE(mkdtemp(home), nullptr);
  ASSERT_EQ(chown(home, user, user), 0);
  const pid_t child = fork();
  if (child == 0) {
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("XDG_CACHE_HOME");
    setenv("HOME", home, 1);
    if (setgid(user) != 0 || setuid(user) != 0) _exit(3);
    NamedMutex first, second;
    bool exists = true;
    if (!first.Create(UniqueName("squat"), &exists) || exists) _exit(1);
    if (!second.Create(UniqueName("squat"), &exists) || !exists) _exit(2);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  struct stat st;
  EXPECT_EQ(lstat((std::string(home) + "/.cache/ostrend-locks").c_str(), &st), 0);
  EXPECT_EQ(std::system(("rm -rf " + std::string(home) + " " + squatted).c_str()), 0);
}

}  // namespace
