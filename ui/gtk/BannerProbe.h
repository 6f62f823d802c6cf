// Whether the banner page can be reached, found out on a thread of its own so
// that the window never waits on the network: the window is shown at once and
// the banner joins it when the page answers.
#pragma once
#include <glib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "net/HttpSession.h"
#include "platform/ThreadSafety.h"
#include "ui/common/BannerPage.h"

class CBannerProbe {
 public:
  // How long one request may wait for its reply head or for more of its body,
  // and how long the whole probe may take before it gives up.
  static constexpr uint32_t kStallMs = 1000;
  static constexpr uint32_t kLimitMs = 10000;

  // Starts probing url (the host's port is port) on a thread of its own. done
  // runs later on the thread that runs the default main context (the window
  // thread), with whether to show the banner; never after Stop.
  CBannerProbe(std::string url, uint16_t port, std::function<void(bool)> done);
  // Stop.
  ~CBannerProbe();
  CBannerProbe(const CBannerProbe&) = delete;
  CBannerProbe& operator=(const CBannerProbe&) = delete;

  // Window thread: ends the probe, cutting short a request that is waiting,
  // and waits for its thread; done is not called after this.
  void Stop();

 private:
  void Run();
  // Window thread, from a timer: past the limit, the probe is stopped from
  // outside (its request is closed until its thread has noticed).
  static gboolean OnLimit(gpointer self);
  static gboolean OnPoke(gpointer self);
  static gboolean OnDone(gpointer self);

  const std::string url;
  const uint16_t port;
  std::function<void(bool)> done;
  KHttpSession session{kStallMs};
  bannerprobe::CProbeFlags flags;
  guint posted OSTREND_GUARDED_BY(flags.lock) = 0;  // the pending OnDone source, or 0
  guint limit = 0;   // the window thread's limit (or, past it, closing) timer, or 0
  std::atomic<bool> shown{false};
  std::thread thread;
};
