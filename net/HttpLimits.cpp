// The session's default limits. A build made for loopback testing
// (OSTREND_LOOPBACK_SETTINGS) also reads OSTREND_TEST_NET_LIMITS, a list such
// as "head=2000,window=2000,stall=1000" (milliseconds),
// so that tests of the real program need not wait for the product's bounds. A
// value only ever shortens its bound: the environment cannot make a session
// wait longer or accept a slower server than the defaults do.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/HttpSession.h"

namespace {

void Shorten(uint32_t& bound, const std::string& text) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (!text.empty() && *end == '\0' && value < bound) bound = static_cast<uint32_t>(value);
}

}  // namespace

KHttpSession::Limits ShortenLimits(KHttpSession::Limits limits, const std::string& list) {
  for (size_t at = 0; at <= list.size();) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    const std::string item = list.substr(at, comma - at);
    const size_t equals = item.find('=');
    if (equals != std::string::npos) {
      const std::string name = item.substr(0, equals), value = item.substr(equals + 1);
      if (name == "head") Shorten(limits.headMs, value);
      if (name == "window") Shorten(limits.floorWindowMs, value);
      if (name == "stall") Shorten(limits.stallMs, value);
    }
    at = comma + 1;
  }
  return limits;
}

KHttpSession::Limits KHttpSession::DefaultLimits() {
  static const Limits limits = [] {
    Limits made;
#ifdef OSTREND_LOOPBACK_SETTINGS
    if (const char* text = std::getenv("OSTREND_TEST_NET_LIMITS")) made = ShortenLimits(made, text);
#endif
    return made;
  }();
  return limits;
}
