/*
 * Loads a shared library held in memory. The bytes are written to a file that only this process
 * reaches, either an anonymous memory file or else an unlinked temporary file, and dlopen opens it
 * through its /proc/self/fd path. Load returns at once while a handle is held; Symbol looks names
 * up in it.
 */
#include "platform/Module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

bool WriteAll(int fd, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure, so the loop cannot spin.
    if (written <= 0) return false;
    bytes += written;
    size -= size_t(written);
  }
  return true;
}

// Loads the image through a file that only this process sees; false with *why.
bool LoadThroughFile(int fd, const uint8_t* bytes, size_t size, void** handle, std::string* why) {
  if (!WriteAll(fd, bytes, size)) {
    *why = std::string("cannot write the module: ") + std::strerror(errno);
    return false;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // Clears any earlier error, so the dlerror below reports this dlopen.
  dlerror();
  *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!*handle) {
    const char* error = dlerror();
    *why = error ? error : "cannot load the module";
    return false;
  }
  return true;
}

}  // namespace

bool LoadedModule::Load(const uint8_t* bytes, size_t size, const char* name, std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  if (handle) return true;
  if (!bytes || size == 0) {
    *why = "the program carries no module";
    return false;
  }
  // An anonymous memory file first; where the system refuses to map one as
  // code, an unlinked file in the temporary folder.
  const int memory = memfd_create(name, MFD_CLOEXEC);
  if (memory >= 0) {
    const bool loaded = LoadThroughFile(memory, bytes, size, &handle, why);
    close(memory);
    if (loaded) return true;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/." + name + "-XXXXXX";
  const int file = mkostemp(pattern.data(), O_CLOEXEC);
  if (file < 0) {
    // When only loading through the memory file failed, its reason in *why is kept.
    if (memory < 0) *why = std::string("cannot create the module's file: ") + std::strerror(errno);
    return false;
  }
  // Unlinked at once: the open descriptor still reaches the file, and no name is left behind.
  unlink(pattern.c_str());
  const bool loaded = LoadThroughFile(file, bytes, size, &handle, why);
  close(file);
  return loaded;
}

void* LoadedModule::Symbol(const char* symbol) const { return handle ? dlsym(handle, symbol) : nullptr; }

}  // namespace platform
