/*
 * Reads test settings from the environment only when OSTREND_LOOPBACK_SETTINGS is defined; other
 * builds return the built port and productMs unchanged. A wait named in the comma-separated list
 * is used only when it is shorter than the product's.
 */
#include "net/LoopbackSettings.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "ostrend/BuildConfig.h"

namespace net {

namespace {

#ifdef OSTREND_LOOPBACK_SETTINGS
// The decimal value of name in the comma-separated list, or false.
bool FindValue(const char* list, const char* name, unsigned long* value) {
  const size_t nameLength = std::strlen(name);
  for (const char* at = list; *at;) {
    const char* comma = std::strchr(at, ',');
    const char* end = comma ? comma : at + std::strlen(at);
    // The name must fill an item's start and be followed by '=', so "retry" does not match
    // "retrymax=20".
    if (static_cast<size_t>(end - at) > nameLength && std::strncmp(at, name, nameLength) == 0 &&
        at[nameLength] == '=') {
      const std::string text(at + nameLength + 1, end);
      char* parsed = nullptr;
      const unsigned long number = std::strtoul(text.c_str(), &parsed, 10);
      // strtoul would wrap a minus sign to a huge value, so "-5" is refused here; empty or
      // trailing text also skips the item, and the search goes on.
      if (!text.empty() && text[0] != '-' && *parsed == '\0') {
        *value = number;
        return true;
      }
    }
    at = comma ? comma + 1 : end;
  }
  return false;
}
#endif

}  // namespace

uint16_t ServerPort() {
#ifdef OSTREND_LOOPBACK_SETTINGS
  if (const char* text = std::getenv("OSTREND_TEST_HTTP_PORT")) {
    char* end = nullptr;
    const unsigned long port = std::strtoul(text, &end, 10);
    // An empty value, trailing text or a port outside 1 to 65535 falls back to the built port.
    if (*text != '\0' && *end == '\0' && port >= 1 && port <= 65535) return static_cast<uint16_t>(port);
  }
#endif
  return buildconfig::kHttpPort;
}

uint32_t ShortenedWaitMs(const char* name, uint32_t productMs) {
#ifdef OSTREND_LOOPBACK_SETTINGS
  unsigned long value = 0;
  if (const char* list = std::getenv("OSTREND_TEST_NET_LIMITS"); list && FindValue(list, name, &value) &&
                                                                  value < productMs) {
    return static_cast<uint32_t>(value);
  }
#else
  (void)name;
#endif
  return productMs;
}

}  // namespace net
