// The patcher's own record of an installation, a small file in the
// installation folder (platform::kInstallationStateName), which no release may
// name: the highest release manifest serial the installation has accepted.
// It goes and comes with the folder (a copy, another path to the folder, a
// damaged per-user store), where the per-user store keeps its own copy.
#pragma once
#include <cstdint>
#include <string>

#include "meta/Manifest.h"

// The serial the record in installDir ("...\") holds: known with that serial
// when the record reads; known with serial 0 (a manifest is still required)
// when a record is there but does not read; not known without a record.
AcceptedSerial ReadInstallationSerial(const std::string& installDir);
// Replaces the record with one holding serial, durably: written beside it,
// flushed, then renamed over it (never through a link). False when it could
// not be written; the old record then stays.
bool WriteInstallationSerial(const std::string& installDir, uint64_t serial);
// The higher of two accepted serials: known when either is.
AcceptedSerial HigherSerial(const AcceptedSerial& a, const AcceptedSerial& b);
