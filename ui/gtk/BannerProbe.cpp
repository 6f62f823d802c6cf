#include "ui/gtk/BannerProbe.h"

#include <chrono>
#include <utility>

CBannerProbe::CBannerProbe(std::string pageUrl, uint16_t hostPort, std::function<void(bool)> onDone)
    : url(std::move(pageUrl)), port(hostPort), done(std::move(onDone)) {
  limit = g_timeout_add(kLimitMs, OnLimit, this);
  thread = std::thread([this] { Run(); });
}

CBannerProbe::~CBannerProbe() { Stop(); }

void CBannerProbe::Stop() {
  {
    platform::CMutexLock hold(flags.lock);
    flags.stopping = true;
  }
  flags.wake.notify_all();
  if (thread.joinable()) {
    // A request that is waiting ends at once; one about to start sees stopping
    // first, or is closed on the next round.
    for (;;) {
      session.CloseRequest();
      platform::CMutexLock hold(flags.lock);
      if (!flags.finished) hold.WaitFor(flags.wake, std::chrono::milliseconds(20));
      if (flags.finished) break;
    }
    thread.join();
  }
  platform::CMutexLock hold(flags.lock);
  if (posted) g_source_remove(posted);
  posted = 0;
  if (limit) g_source_remove(limit);
  limit = 0;
}

void CBannerProbe::Run() {
  bool show = false;
  if (session.Open("OSTREND_PATCHER")) {
    show = flags.Decide(url, session, port);
  }
  shown = show;
  platform::CMutexLock hold(flags.lock);
  flags.finished = true;
  if (!flags.stopping) posted = g_idle_add_full(G_PRIORITY_DEFAULT, OnDone, this, nullptr);
  flags.wake.notify_all();
}

gboolean CBannerProbe::OnLimit(gpointer data) {
  auto* self = static_cast<CBannerProbe*>(data);
  {
    platform::CMutexLock hold(self->flags.lock);
    self->limit = 0;
    if (self->flags.finished) return G_SOURCE_REMOVE;
    self->flags.stopping = true;
    // Closed again every 20 ms until the thread has seen it: a request that
    // started just before stopping was set is cut short too.
    self->limit = g_timeout_add(20, OnPoke, self);
  }
  self->flags.wake.notify_all();
  self->session.CloseRequest();
  return G_SOURCE_REMOVE;
}

gboolean CBannerProbe::OnPoke(gpointer data) {
  auto* self = static_cast<CBannerProbe*>(data);
  platform::CMutexLock hold(self->flags.lock);
  if (self->flags.finished) {
    self->limit = 0;
    return G_SOURCE_REMOVE;
  }
  self->session.CloseRequest();
  return G_SOURCE_CONTINUE;
}

gboolean CBannerProbe::OnDone(gpointer data) {
  auto* self = static_cast<CBannerProbe*>(data);
  {
    platform::CMutexLock hold(self->flags.lock);
    self->posted = 0;
  }
  if (self->done) self->done(self->shown.load());
  return G_SOURCE_REMOVE;
}
