#include "platform/Process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/Errors.h"
#include "platform/Paths.h"

extern char** environ;

namespace platform {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A regular file at this POSIX path (following links).
bool IsFile(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first executable file called name in the folders of PATH.
std::string SearchPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string folders = path;
  size_t pos = 0;
  while (pos <= folders.size()) {
    size_t end = folders.find(':', pos);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(pos, end - pos);
    std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    if (IsFile(candidate) && access(candidate.c_str(), X_OK) == 0) return candidate;
    pos = end + 1;
  }
  return {};
}

// The POSIX file a program name stands for, or "" when there is none. A name
// with a folder is a system path; a bare name is looked for in the current
// folder and then on PATH, as Windows searches its folders.
std::string FindProgram(const std::string& name) {
  if (name.empty()) return {};
  const std::string resolved = ResolvePath(name);
  if (IsFile(resolved)) return resolved;
  if (name.find_first_of("\\/") != std::string::npos) return {};
  return SearchPath(name);
}

bool StartsWithMz(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char magic[2] = {};
  const bool mz = read(fd, magic, 2) == 2 && magic[0] == 'M' && magic[1] == 'Z';
  close(fd);
  return mz;
}

// Runs in the grandchild after fork: only async-signal-safe calls. Reports a
// failure's errno through errorPipe (closed on exec when all goes well).
[[noreturn]] void ExecChild(const char* folder, char* const* argv, int errorPipe) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &byDefault, nullptr);
  // No handle of this process is inherited apart from the standard streams.
  if (errorPipe > 3) close_range(3, static_cast<unsigned>(errorPipe) - 1, 0);
  close_range(static_cast<unsigned>(errorPipe) + 1, ~0u, 0);
  int err = 0;
  if (folder && chdir(folder) != 0) {
    err = errno;
  } else {
    execve(argv[0], argv, environ);
    err = errno;
  }
  while (write(errorPipe, &err, sizeof(err)) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// Starts argv detached (a double fork, so that no child is left to reap) and
// returns 0 or the errno of the failed start.
int Spawn(const std::string& folder, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const char* dir = folder.empty() ? nullptr : folder.c_str();

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  const pid_t child = fork();
  if (child < 0) {
    const int err = errno;
    close(fds[0]);
    close(fds[1]);
    return err;
  }
  if (child == 0) {
    close(fds[0]);
    const pid_t grandchild = fork();
    if (grandchild == 0) ExecChild(dir, argv.data(), fds[1]);
    if (grandchild < 0) {
      const int err = errno;
      while (write(fds[1], &err, sizeof(err)) < 0 && errno == EINTR) {
      }
    }
    _exit(0);
  }
  close(fds[1]);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t got;
  while ((got = read(fds[0], &err, sizeof(err))) < 0 && errno == EINTR) {
  }
  close(fds[0]);
  return got == static_cast<ssize_t>(sizeof(err)) ? err : 0;
}

uint32_t Fail(uint32_t code) {
  SetLastError(code);
  return code;
}

// Fail for the system's error number err.
uint32_t FailErrno(int err) {
  SetLastSystemError(ErrorFromErrno(err), err);
  return LastError();
}

}  // namespace

namespace {

// The program's file, with wine in front of a Windows executable, then the
// arguments split by the command-line rules.
uint32_t WithArguments(const std::string& program, const std::string& arguments, std::vector<std::string>* args) {
  if (StartsWithMz(program)) {
    const std::string wine = SearchPath("wine");
    if (!wine.empty()) args->push_back(wine);
  }
  args->push_back(program);
  for (std::string& arg : SplitCommandLine(arguments)) args->push_back(std::move(arg));
  return kErrorSuccess;
}

// The program named at the start of commandLine (found as StartProcess says)
// and its arguments, with wine in front of a Windows executable; 0 or an error
// code.
uint32_t ProgramArguments(const std::string& commandLine, std::vector<std::string>* args) {
  size_t start = 0;
  while (start < commandLine.size() && IsBlank(commandLine[start])) ++start;

  // The program: up to the closing quote when quoted; otherwise the first of the
  // successive prefixes ending before a blank that names an existing file.
  std::string program;
  size_t rest = commandLine.size();
  if (start < commandLine.size() && commandLine[start] == '"') {
    const size_t close = commandLine.find('"', start + 1);
    const size_t end = close == std::string::npos ? commandLine.size() : close;
    program = FindProgram(commandLine.substr(start + 1, end - start - 1));
    rest = close == std::string::npos ? commandLine.size() : close + 1;
  } else {
    for (size_t end = start; end <= commandLine.size() && program.empty(); ++end) {
      if (end < commandLine.size() && !IsBlank(commandLine[end])) continue;
      if (end == start) continue;
      program = FindProgram(commandLine.substr(start, end - start));
      rest = end;
    }
  }
  if (program.empty()) return kErrorFileNotFound;

  return WithArguments(program, commandLine.substr(rest), args);
}

// program, the file itself (no prefix of it and no search), and arguments.
uint32_t ExactProgramArguments(const std::string& program, const std::string& arguments,
                               std::vector<std::string>* args) {
  const std::string found = ResolvePath(program);
  if (!IsFile(found)) return kErrorFileNotFound;
  return WithArguments(found, arguments, args);
}

uint32_t Start(const std::vector<std::string>& args, const std::string& workingFolder) {
  const std::string folder = workingFolder.empty() ? std::string() : ResolvePath(workingFolder);
  const int err = Spawn(folder, args);
  if (err != 0) return FailErrno(err);
  SetLastError(kErrorSuccess);
  return kErrorSuccess;
}

uint32_t Replace(std::vector<std::string>& args, const std::string& workingFolder) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (!workingFolder.empty() && chdir(ResolvePath(workingFolder).c_str()) != 0) return FailErrno(errno);
  // The program gets the signal handling a started program gets (handlers of
  // ours end with the image; SIGPIPE is ignored by ours), and no handle but
  // the standard streams.
  struct sigaction byDefault {}, before {};
  byDefault.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &byDefault, &before);
  close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
  execve(argv[0], argv.data(), environ);
  const int err = errno;
  sigaction(SIGPIPE, &before, nullptr);
  return FailErrno(err);
}

}  // namespace

uint32_t StartProcess(const std::string& commandLine, const std::string& workingFolder) {
  std::vector<std::string> args;
  if (const uint32_t error = ProgramArguments(commandLine, &args); error != kErrorSuccess) return Fail(error);
  return Start(args, workingFolder);
}

uint32_t StartProgram(const std::string& program, const std::string& arguments, const std::string& workingFolder) {
  std::vector<std::string> args;
  if (const uint32_t error = ExactProgramArguments(program, arguments, &args); error != kErrorSuccess) {
    return Fail(error);
  }
  return Start(args, workingFolder);
}

uint32_t ReplaceProcess(const std::string& commandLine, const std::string& workingFolder) {
  std::vector<std::string> args;
  if (const uint32_t error = ProgramArguments(commandLine, &args); error != kErrorSuccess) return Fail(error);
  return Replace(args, workingFolder);
}

uint32_t ReplaceWithProgram(const std::string& program, const std::string& arguments,
                            const std::string& workingFolder) {
  std::vector<std::string> args;
  if (const uint32_t error = ExactProgramArguments(program, arguments, &args); error != kErrorSuccess) {
    return Fail(error);
  }
  return Replace(args, workingFolder);
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

}  // namespace platform
