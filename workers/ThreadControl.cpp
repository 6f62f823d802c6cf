#include "workers/ThreadControl.h"

#include <functional>
#include <system_error>
#include <utility>

IntThreadControl::~IntThreadControl() {
  // By the owners' contract Run has already returned or is returning.
  if (thread.joinable()) thread.join();
}

void IntThreadControl::Start() {
  if (thread.joinable()) return;
  running.store(true, std::memory_order_release);
  const bool launched = LaunchThread([this] {
    Run();
    // The owner may destroy the worker once it sees running false: its signal
    // is read before, and nothing of the worker is touched after.
    CWakeSignal* owner = ownerSignal;
    running.store(false, std::memory_order_release);
    if (owner) owner->Notify();
  });
  if (!launched) running.store(false, std::memory_order_release);
}

void IntThreadControl::Pause() {
  paused.store(true, std::memory_order_release);
  Wake();
}

void IntThreadControl::Resume() {
  paused.store(false, std::memory_order_release);
  Wake();
}

void IntThreadControl::Stop() {
  stopRequested.store(true, std::memory_order_release);
  paused.store(true, std::memory_order_release);
  Wake();
}

bool IntThreadControl::LaunchThread(std::function<void()> body) {
  try {
    thread = std::thread(std::move(body));
  } catch (const std::system_error& error) {
    startFailure = error.code().message();
    return false;
  }
  return true;
}
