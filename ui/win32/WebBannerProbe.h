// Whether the banner page can be reached, found out on a thread of its own so
// that the window never waits on the network: the window is shown at once and
// the banner joins it when the page answers. The answer is posted to a window
// of the window thread.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <thread>

#include "net/HttpSession.h"
#include "platform/ThreadSafety.h"
#include "ui/common/BannerPage.h"

class CWebBannerProbe {
 public:
  // The answer, the posted message's WPARAM.
  enum Answer : WPARAM { kUnreachable = 0, kReachable = 1, kNoSession = 2, kTooSlow = 3 };
  // How long one request may wait for its reply head or for more of its body,
  // and how long the whole probe may take before it gives up.
  static constexpr uint32_t kStallMs = 1000;
  static constexpr uint32_t kLimitMs = 10000;

  // Starts probing url (the host's port is port); the answer is posted to
  // target as message (WPARAM: the Answer), never after Stop.
  CWebBannerProbe(std::string url, uint16_t port, HWND target, UINT message);
  // Stop.
  ~CWebBannerProbe();
  CWebBannerProbe(const CWebBannerProbe&) = delete;
  CWebBannerProbe& operator=(const CWebBannerProbe&) = delete;

  // Ends the probe, cutting short a request that is waiting, and waits for
  // its threads; nothing is posted after this.
  void Stop();
  // Why the banner is not shown, in words.
  static const char* Reason(WPARAM answer);

 private:
  void Run();
  // Past the limit or on Stop: closes the request until the probe has ended.
  void Guard();

  const std::string url;
  const uint16_t port;
  const HWND target;
  const UINT message;
  KHttpSession session{kStallMs};
  bannerprobe::CProbeFlags flags;
  bool abandoned OSTREND_GUARDED_BY(flags.lock) = false;  // Stop was called: nothing is posted
  bool timedOut OSTREND_GUARDED_BY(flags.lock) = false;
  std::thread thread;
  std::thread guard;
};
