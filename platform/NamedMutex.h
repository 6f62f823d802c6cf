// A named mutex shared by every process of the user. On Windows the system's
// own named mutex, which exists while a handle to it is open; elsewhere an
// exclusive lock on a file named after the mutex in $XDG_RUNTIME_DIR (or a
// private per-user folder). A holder that dies releases it.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace platform {

class NamedMutex {
 public:
  NamedMutex() = default;
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Takes the mutex. False when it cannot be made; *alreadyExists is true when
  // another process, or another NamedMutex of this process, holds it (then this
  // object holds nothing).
  bool Create(const std::string& name, bool* alreadyExists);
  // Held may be asked from any thread, also while another releases.
  bool Held() const { return held.load(std::memory_order_acquire) != kNothing; }
  void Release();

 private:
  // The mutex's handle on Windows, the locked file's descriptor elsewhere.
  static constexpr intptr_t kNothing = -1;
  std::atomic<intptr_t> held{kNothing};
};

}  // namespace platform
