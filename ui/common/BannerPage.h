// The banner page and the decision whether to show it, the same for every
// window toolkit: where the page is, how often it is tried, and what answer
// counts as reachable. The toolkits' probes run these off the window thread.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>

#include "net/HttpSession.h"
#include "platform/ThreadSafety.h"

namespace bannerprobe {

inline constexpr int kTries = 10;
inline constexpr uint32_t kRetryWaitMs = 128;

// The probe's decision, free of threads and sockets: an "https://" address is
// shown untried; otherwise try() is called up to kTries times, wait(kRetryWaitMs)
// between failures (no wait after the last). wait answers false when the probe
// is being stopped, which ends it unshown.
bool Decide(const std::string& url, const std::function<bool()>& tryOnce,
            const std::function<bool(uint32_t)>& wait);

// One try: asks session (opened) for url on port. The page must answer as the
// patch-path file does: a reply with a length and markup between a "<" and a
// ">" that names an address. The connection is closed again.
bool PageAnswers(KHttpSession& session, const std::string& url, uint16_t port);

// What a probe's thread shares with whoever stops it (the window thread, a
// guard thread): the lock of the probe's flags, the wake-up of its waits,
// whether it is to stop and whether it has finished. A toolkit's probe keeps
// its other flags under the same lock.
struct CProbeFlags {
  platform::CMutex lock;
  std::condition_variable wake;
  bool stopping OSTREND_GUARDED_BY(lock) = false;  // the probe ends at its next look
  bool finished OSTREND_GUARDED_BY(lock) = false;

  // Probe thread: Decide for url, each try asking session (opened) on port
  // unless stopping, each wait between tries cut short by a stop.
  bool Decide(const std::string& url, KHttpSession& session, uint16_t port);
};

}  // namespace bannerprobe

// The banner page's address on the download host, as the view loads it: with
// the port when the build's port is not 80.
std::string BannerUrl();
// The same page as the reachability probe asks for it: never with a port, since
// the HTTP session connects on the build's port to whatever host it is given.
std::string BannerProbeUrl();
