#include "platform/Executable.h"

#include <sys/stat.h>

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

// A running program keeps its own file without a name: one rename.
bool ReplaceProgramFile(const std::string& fresh, const std::string& target) {
  return Fs().Move(fresh, target, true);
}

}  // namespace platform
