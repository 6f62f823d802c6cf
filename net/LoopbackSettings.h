// Settings that a build for a loopback download host (a test or demo build,
// never one for a real service) takes from its environment, so that tests can
// run side by side and need not wait for the product's bounds. In any other
// build these are the compiled-in values.
//
//   OSTREND_TEST_HTTP_PORT   the port of every connection, instead of the built one
//   OSTREND_TEST_NET_LIMITS  a list such as "retry=5,retrymax=20" (milliseconds);
//                            the session's own names are read by KHttpSession
//
// A wait taken from the environment only ever shortens its bound.
#pragma once
#include <cstdint>

namespace net {

// The port of every HTTP connection.
uint16_t ServerPort();

// productMs, or the value named in OSTREND_TEST_NET_LIMITS when that is shorter.
uint32_t ShortenedWaitMs(const char* name, uint32_t productMs);

}  // namespace net
