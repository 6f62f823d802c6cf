#include "platform/NamedMutex.h"

#include "platform/Errors.h"
#include "platform/win32/Win32Text.h"

namespace platform {

NamedMutex::~NamedMutex() { Release(); }

// The system's named mutex: it exists while any handle to it is open, and
// this object keeps its handle open while it holds it.
bool NamedMutex::Create(const std::string& name, bool* alreadyExists) {
  Release();
  if (alreadyExists) *alreadyExists = false;
  HANDLE handle = ::CreateMutexW(nullptr, FALSE, win32::Wide(name).c_str());
  if (!handle) return win32::FailWithSystemError();
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(handle);
    if (alreadyExists) *alreadyExists = true;
    SetLastError(kErrorAlreadyExists);
    return true;
  }
  held.store(reinterpret_cast<intptr_t>(handle), std::memory_order_release);
  SetLastError(kErrorSuccess);
  return true;
}

void NamedMutex::Release() {
  // Taken out in one step, so that two releases never close it twice.
  const intptr_t handle = held.exchange(kNothing, std::memory_order_acq_rel);
  if (handle != kNothing) ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

}  // namespace platform
