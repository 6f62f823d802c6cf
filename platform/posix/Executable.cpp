#include "platform/Executable.h"

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace platform {

bool MakeExecutable(const std::string& path) {
  const std::string real = ResolvePath(path);
  struct stat st;
  if (stat(real.c_str(), &st) != 0) return FailWithErrno();
  const mode_t mode = st.st_mode | ((st.st_mode & 0444) >> 2);
  return chmod(real.c_str(), mode & 07777) == 0 || FailWithErrno();
}

bool StartsLikeProgram(const char* head, size_t size) {
  return (size >= 4 && head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') ||
         (size >= 2 && head[0] == '#' && head[1] == '!');
}

bool MarkIfProgram(const std::string& fresh, const std::string& replaced) {
  // Only a plain file is marked: never a file that a link names, which may
  // lie outside the installation.
  struct stat own;
  if (lstat(ResolvePath(fresh).c_str(), &own) == 0 && !S_ISREG(own.st_mode)) return true;
  bool program = false;
  if (!replaced.empty()) {
    // Only a plain file's own mode counts, never what a link names.
    struct stat st;
    program = lstat(ResolvePath(replaced).c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
  }
  if (!program) {
    const std::unique_ptr<File> file = Fs().Open(fresh, OpenMode::Read);
    char head[4] = {};
    uint32_t got = 0;
    if (!file || !file->Read(head, sizeof head, &got)) return false;
    program = StartsLikeProgram(head, got);
  }
  return !program || MakeExecutable(fresh);
}

// A running program keeps its own file without a name: one rename.
bool ReplaceProgramFile(const std::string& fresh, const std::string& target) {
  return Fs().Move(fresh, target, true);
}

}  // namespace platform
