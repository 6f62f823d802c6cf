#include "workers/ThreadControl.h"

#include <system_error>

IntThreadControl::~IntThreadControl() {
  // By the owners' contract the routine has already returned or is returning.
  if (thread.joinable()) thread.join();
}

void IntThreadControl::CreateThread(ThreadRoutine routine) {
  if (thread.joinable()) return;
  running.store(1, std::memory_order_release);
  if (!LaunchThread(routine)) running.store(0, std::memory_order_release);
}

bool IntThreadControl::LaunchThread(ThreadRoutine routine) {
  try {
    thread = std::thread(routine, static_cast<void*>(this));
  } catch (const std::system_error& error) {
    startFailure = error.code().message();
    return false;
  }
  return true;
}

void IntThreadControl::SignalFlags() {
  flagEpoch.fetch_add(1, std::memory_order_acq_rel);
  flagEpoch.notify_all();
}
