// Ports on loopback for tests. A test build's patcher talks to the port named
// by OSTREND_TEST_HTTP_PORT (net/LoopbackSettings.h), so that test programs
// running side by side each serve their releases on a port of their own.
#pragma once
#include <cstdint>

namespace testsupport {

// A port on 127.0.0.1 that nothing listens on at the moment of asking, or 0.
uint16_t FreePort();

// The port of this test process's patchers: picked once per process and put
// into the process's environment as OSTREND_TEST_HTTP_PORT, so that the
// sessions of this process and every patcher it starts connect to it. Servers
// that stand in for the publisher's listen on it.
uint16_t PatcherPort();

}  // namespace testsupport
