// The store in force: the same on every system.
#include <atomic>

#include "platform/Registry.h"

namespace platform {

namespace {

std::atomic<Registry*> installed{nullptr};

}  // namespace

Registry& Reg() {
  if (Registry* registry = installed.load()) return *registry;
  return SystemRegistry();
}

ScopedRegistry::ScopedRegistry(Registry& registry) : previous(installed.exchange(&registry)) {}

ScopedRegistry::~ScopedRegistry() { installed.store(previous); }

}  // namespace platform
