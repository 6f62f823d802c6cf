/*
 * Keeps the DiskSpace in force in one atomic pointer: Disk gives the installed one or the
 * system's, and ScopedDiskSpace swaps and restores it.
 */
#include "platform/DiskSpace.h"

#include <atomic>

namespace platform {

namespace {

std::atomic<DiskSpace*> installed{nullptr};

}  // namespace

DiskSpace& Disk() {
  DiskSpace* disk = installed.load();
  return disk ? *disk : SystemDiskSpace();
}

ScopedDiskSpace::ScopedDiskSpace(DiskSpace& disk) : previous(installed.exchange(&disk)) {}

ScopedDiskSpace::~ScopedDiskSpace() { installed.store(previous); }

}  // namespace platform
