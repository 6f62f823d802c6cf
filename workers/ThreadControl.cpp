#include "workers/ThreadControl.h"

#include <system_error>

IntThreadControl::~IntThreadControl() {
  // By the owners' contract the routine has already returned or is returning.
  if (thread.joinable()) thread.join();
}

void IntThreadControl::CreateThread(ThreadRoutine routine) {
  if (thread.joinable()) return;
  running.store(1, std::memory_order_release);
  try {
    thread = std::thread(routine, static_cast<void*>(this));
  } catch (const std::system_error&) {
    running.store(0, std::memory_order_release);
  }
}

void IntThreadControl::SignalFlags() {
  flagEpoch.fetch_add(1, std::memory_order_acq_rel);
  flagEpoch.notify_all();
}
