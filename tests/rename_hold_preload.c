/* Loaded with LD_PRELOAD into the program under test. When the source path of
 * a rename ends with $OSTREND_HOLD_RENAME ("<ending>", or "<ending>@after"),
 * the process stops itself (SIGSTOP) just before (or just after) that rename,
 * so that a test can look at the disk and kill it at exactly that point. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

static int Matches(const char* from, int* after) {
  const char* hold = getenv("OSTREND_HOLD_RENAME");
  if (!hold || !*hold || !from) return 0;
  size_t length = strlen(hold);
  const char* at = strchr(hold, '@');
  *after = at && strcmp(at, "@after") == 0;
  if (at) length = (size_t)(at - hold);
  const size_t fromLength = strlen(from);
  return fromLength >= length && strncmp(from + fromLength - length, hold, length) == 0;
}

int rename(const char* from, const char* to) {
  int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  int after = 0;
  const int hold = Matches(from, &after);
  if (hold && !after) raise(SIGSTOP);
  const int result = real(from, to);
  if (hold && after) raise(SIGSTOP);
  return result;
}
