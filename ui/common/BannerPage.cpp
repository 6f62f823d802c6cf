/*
 * Decides whether the launcher's banner page is reachable enough to show. The pure Decide holds
 * the retry policy. CProbeFlags::Decide feeds it a try that fetches and checks the page, and a
 * wait that a stop, set under the shared lock, cuts short. The two address builders give the page
 * with the port, for the view, and without it, for the probe.
 */
#include "ui/common/BannerPage.h"

#include <chrono>
#include <cstddef>

#include "net/Download.h"
#include "net/LoopbackSettings.h"
#include "ostrend/BuildConfig.h"

namespace {

constexpr const char* kBannerPath = "/Ostrend/Launcher/LIVE/en/index.html";
// A banner page larger than this is not read.
constexpr uint32_t kMaxPageLength = 1u << 20;

}  // namespace

namespace bannerprobe {

bool Decide(const std::string& url, const std::function<bool()>& tryOnce,
            const std::function<bool(uint32_t)>& wait) {
  if (url.find("https://") != std::string::npos) return true;
  // With kTries at 10 there are at most 10 tries and 9 waits of 128 ms, so about 1.15 s of waiting
  // besides the tries themselves.
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    if (tryOnce()) return true;
    if (attempt < kTries && !wait(kRetryWaitMs)) return false;
  }
  return false;
}

bool CProbeFlags::Decide(const std::string& url, KHttpSession& session, uint16_t port) {
  auto tryOnce = [&] {
    {
      platform::CMutexLock hold(lock);
      // stopping is checked only before a try, and PageAnswers runs without the lock, so a try
      // already under way is not interrupted.
      if (stopping) return false;
    }
    return PageAnswers(session, url, port);
  };
  auto wait = [&](uint32_t ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    platform::CMutexLock hold(lock);
    // true means the full time passed, and false means a stop was seen. The loop also absorbs
    // spurious wake-ups of wake.
    while (!stopping) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return true;
      hold.WaitFor(wake, deadline - now);
    }
    return false;
  };
  return bannerprobe::Decide(url, tryOnce, wait);
}

bool PageAnswers(KHttpSession& session, const std::string& url, uint16_t port) {
  std::string host, path, page;
  if (!SplitUrl(url, host, path) || !session.Connect(host, port)) return false;
  bool read = false;
  KHttpSession::Reply reply;
  if (session.OpenRequest(path, -1, -1, &reply, KHttpSession::Redirects::Refuse)) {
    // Pages over 1 MiB, by the reply's length, count as unanswered without being read.
    read = reply.length <= kMaxPageLength && session.ReadToStream(page, nullptr);
  }
  session.CloseConnection();
  if (!read) return false;
  const size_t open = page.find('<');
  const size_t close = page.rfind('>');
  if (open == std::string::npos || close == std::string::npos) return false;
  // Takes what lies between the first "<" and the last ">". When ">" comes first, it takes
  // everything after the "<".
  std::string named = close > open ? page.substr(open + 1, close - open - 1) : page.substr(open + 1);
  // The slash gives the named address a path before SplitUrl, so "<a.b>" is checked as "a.b/".
  if (!named.empty() && named.back() != '/') named += '/';
  std::string namedHost, namedPath;
  return SplitUrl(named, namedHost, namedPath);
}

}  // namespace bannerprobe

std::string BannerProbeUrl() { return std::string("http://") + buildconfig::kDownloadHost + kBannerPath; }

std::string BannerUrl() {
  std::string host = buildconfig::kDownloadHost;
  if (net::ServerPort() != 80) host += ":" + std::to_string(net::ServerPort());
  return "http://" + host + kBannerPath;
}
