/*
 * Checks whether the banner page answers, using two threads that share flags under flags.lock. Run
 * opens a session, lets Decide fetch the page and posts the answer unless Stop came first. Guard
 * waits for the end, for Stop or for the kLimitMs deadline, and then closes the request repeatedly
 * until Run finishes. Stop marks both the stop and the abandonment, wakes Guard and joins both
 * threads.
 */
#include "ui/win32/WebBannerProbe.h"

#include <chrono>
#include <utility>

#include "ui/common/BannerPage.h"

CWebBannerProbe::CWebBannerProbe(std::string pageUrl, uint16_t hostPort, HWND window, UINT posted)
    : url(std::move(pageUrl)), port(hostPort), target(window), message(posted) {
  // The threads start only after every member is initialised, because they use them at once.
  thread = std::thread([this] { Run(); });
  guard = std::thread([this] { Guard(); });
}

CWebBannerProbe::~CWebBannerProbe() { Stop(); }

void CWebBannerProbe::Stop() {
  {
    platform::CMutexLock hold(flags.lock);
    flags.stopping = true;
    // abandoned is set under the lock, so Run cannot post once Stop returns.
    abandoned = true;
  }
  flags.wake.notify_all();
  if (guard.joinable()) guard.join();
  if (thread.joinable()) thread.join();
}

const char* CWebBannerProbe::Reason(WPARAM answer) {
  switch (answer) {
    case kReachable:
      return "the banner page answered";
    case kNoSession:
      return "no HTTP session could be opened for the banner page";
    case kTooSlow:
      return "the banner page did not answer within the probe's time limit";
    default:
      return "the banner page could not be reached";
  }
}

void CWebBannerProbe::Run() {
  Answer answer = kNoSession;
  if (session.Open("OSTREND_PATCHER")) {
    const bool shown = flags.Decide(url, session, port);
    answer = shown ? kReachable : kUnreachable;
  }
  platform::CMutexLock hold(flags.lock);
  // A failure after the deadline is reported as kTooSlow.
  if (answer != kReachable && timedOut) answer = kTooSlow;
  flags.finished = true;
  if (!abandoned) ::PostMessageW(target, message, answer, 0);
  flags.wake.notify_all();
}

void CWebBannerProbe::Guard() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
  platform::CMutexLock hold(flags.lock);
  while (!flags.finished && !flags.stopping) {
    const auto now = std::chrono::steady_clock::now();
    // At the deadline Run's request is cut short through stopping.
    if (now >= deadline) {
      timedOut = true;
      flags.stopping = true;
      flags.wake.notify_all();
      break;
    }
    hold.WaitFor(flags.wake, deadline - now);
  }
  // A request that is waiting ends at once; one that starts just before the
  // probe sees stopping is closed on the next round.
  while (!flags.finished) {
    // The lock is released around CloseRequest, and the request is closed again every 20 ms until
    // Run finishes.
    hold.Unlock();
    session.CloseRequest();
    hold.Lock();
    if (!flags.finished) hold.WaitFor(flags.wake, std::chrono::milliseconds(20));
  }
}

