// A named mutex shared by every process of the user: an exclusive lock on a file
// named after the mutex in $XDG_RUNTIME_DIR (or a private per-user folder). A
// holder that dies releases it.
#pragma once
#include <atomic>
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
  bool Held() const { return fd.load(std::memory_order_acquire) >= 0; }
  void Release();

 private:
  std::atomic<int> fd{-1};  // the locked file; -1 when nothing is held
};

}  // namespace platform
