// KHttpSession: session, connection and request handling on libcurl.
#include "net/HttpSession.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <initializer_list>
#include <limits>
#include <memory>
#include <thread>
#include <utility>

#include "net/CurlHandles.h"
#include "net/TransferMeter.h"
#include "net/TransferPause.h"
#include "platform/System.h"

namespace {

// curl's receive size; stage holds two of them so that one recv fits while the
// reader still drains the previous one.
constexpr long kReceiveSize = 512 * 1024;
constexpr size_t kStageSize = 2 * kReceiveSize;
constexpr long kProxyAuthenticationRequired = 407;
constexpr long kLimitedReceiveSize = 16 * 1024;

bool GlobalInit() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

bool StartsWithNoCase(const char* text, size_t size, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (size < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// A plain host name or address: nothing that a URL would read as a user, a
// port, a path, a query, a fragment or an IPv6 literal, and no blanks or
// control bytes.
bool IsHostText(const char* text) {
  if (!text || !*text) return false;
  for (const char* c = text; *c; ++c) {
    const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                       *c == '.' || *c == '-' || *c == '_';
    if (!plain) return false;
  }
  return true;
}

// A request path that the transport sends byte for byte: it starts with "/"
// and holds only printable ASCII other than "#" (curl cuts a path at "#",
// escapes bytes above 0x7e and refuses blanks and control bytes).
bool IsPathText(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || c == '#') return false;
  }
  return true;
}

// Text from a server as a log line may hold it.
std::string Shown(std::string text, size_t limit = 200) { return platform::ShownText(std::move(text), limit); }

struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

// The proxy the transport takes from the environment for plain HTTP (the
// variables curl reads, in its order), for a log line: its host and port and
// whether credentials are given, never the credentials themselves.
std::string EnvironmentProxy() {
  for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
    CurlText host, portText, user;
    if (!url || curl_url_set(url.get(), CURLUPART_URL, value, CURLU_GUESS_SCHEME) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK) {
      return std::string("the proxy ") + name + " names";
    }
    std::string shown = "the proxy " + Shown(host.text);
    if (curl_url_get(url.get(), CURLUPART_PORT, &portText.text, 0) == CURLUE_OK) shown += std::string(":") + portText.text;
    const bool credentials = curl_url_get(url.get(), CURLUPART_USER, &user.text, 0) == CURLUE_OK;
    return shown + " (" + name + ", " + (credentials ? "with credentials" : "without credentials") + ")";
  }
  return "a proxy";
}

// Whether a redirect from the current request to location stays within what
// the session speaks: plain http, the session's port, a plain host, no user
// name or password.
bool RedirectAllowed(CURL* handle, const std::string& location, uint16_t port) {
  char* current = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || !current) return false;
  std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
  if (!url) return false;
  // A relative location is resolved against the current URL.
  if (curl_url_set(url.get(), CURLUPART_URL, current, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
    return false;
  }
  CurlText scheme, portText, host, user, password;
  return curl_url_get(url.get(), CURLUPART_SCHEME, &scheme.text, 0) == CURLUE_OK &&
         std::strcmp(scheme.text, "http") == 0 &&
         curl_url_get(url.get(), CURLUPART_PORT, &portText.text, CURLU_DEFAULT_PORT) == CURLUE_OK &&
         std::to_string(port) == portText.text &&
         curl_url_get(url.get(), CURLUPART_HOST, &host.text, 0) == CURLUE_OK && IsHostText(host.text) &&
         curl_url_get(url.get(), CURLUPART_USER, &user.text, 0) == CURLUE_NO_USER &&
         curl_url_get(url.get(), CURLUPART_PASSWORD, &password.text, 0) == CURLUE_NO_PASSWORD;
}

// The value of a header line that starts with name (which ends in ":"), trimmed.
std::string HeaderValue(const char* data, size_t size, size_t nameLength) {
  size_t begin = nameLength, end = size;
  while (begin < end && (data[begin] == ' ' || data[begin] == '\t')) ++begin;
  while (end > begin && (data[end - 1] == '\r' || data[end - 1] == '\n' || data[end - 1] == ' ' ||
                         data[end - 1] == '\t')) {
    --end;
  }
  return std::string(data + begin, end - begin);
}

}  // namespace

// Body bytes: appended to stage, or refused (pausing the transfer) when stage
// has no room. Bytes that can never fit an empty stage grow it once.
size_t KHttpSession::CurlEasy::OnBody(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<CurlEasy*>(user);
  size_t bytes = size * count;
  if (c->discard) {
    if (c->received) c->received->fetch_add(bytes, std::memory_order_relaxed);
    return bytes;
  }
  c->headDone = true;
  // Paused: the bytes stay with curl until the pause ends.
  if (c->pause && c->pause->Paused()) {
    c->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // Over the run's rate limit the bytes stay with curl until the next pass.
  if (c->meter && c->meter->WaitMs(platform::TickCount()) > 0) {
    c->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (c->stage.size() - c->stageEnd < bytes) {
    size_t staged = c->Staged();
    if (staged > 0 && c->stage.size() - staged < bytes) {
      c->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    std::memmove(c->stage.data(), c->stage.data() + c->stageBegin, staged);
    c->stageBegin = 0;
    c->stageEnd = staged;
    if (c->stage.size() < bytes) c->stage.resize(bytes);
  }
  std::memcpy(c->stage.data() + c->stageEnd, data, bytes);
  c->stageEnd += bytes;
  c->bodyBytes += static_cast<int64_t>(bytes);
  if (c->received) c->received->fetch_add(bytes, std::memory_order_relaxed);
  if (c->meter) {
    c->meter->lastArrivalMs.store(platform::TickCount(), std::memory_order_relaxed);
    c->meter->received.fetch_add(bytes, std::memory_order_relaxed);
  }
  return bytes;
}

// Header lines: a blank line ends a head. The head is the final one unless it
// is informational (1xx) or a redirect that curl is about to follow.
size_t KHttpSession::CurlEasy::OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<CurlEasy*>(user);
  size_t bytes = size * count;
  if (StartsWithNoCase(data, bytes, "http/")) {
    c->sawLocation = false;
    c->location.clear();
    c->contentRange.clear();
  } else if (StartsWithNoCase(data, bytes, "location:")) {
    c->sawLocation = true;
    c->location = HeaderValue(data, bytes, 9);
  } else if (StartsWithNoCase(data, bytes, "content-range:")) {
    c->contentRange = HeaderValue(data, bytes, 14);
  } else if ((bytes == 2 && data[0] == '\r' && data[1] == '\n') || (bytes == 1 && data[0] == '\n')) {
    long code = 0;
    curl_easy_getinfo(c->handle, CURLINFO_RESPONSE_CODE, &code);
    bool informational = code >= 100 && code < 200;
    bool followed = c->follow && c->sawLocation && code >= 300 && code < 400 && code != 304;
    if (followed && !RedirectAllowed(c->handle, c->location, c->port)) {
      // Ends the transfer; the request fails with this head's status.
      c->redirectRefused = true;
      return 0;
    }
    if (!informational && !followed) c->headDone = true;
  }
  return bytes;
}

KHttpSession::KHttpSession() : KHttpSession(DefaultLimits()) {}

KHttpSession::KHttpSession(uint32_t stallMs) : KHttpSession([stallMs] {
  Limits made = DefaultLimits();
  made.stallMs = stallMs;
  return made;
}()) {}

KHttpSession::KHttpSession(const Limits& sessionLimits) : buffer(kChunkSize, 0), limits(sessionLimits) {
  GlobalInit();
}

KHttpSession::~KHttpSession() {
  ReleaseRequest();
  connection.reset();
  platform::CMutexLock hold(wakeLock);
  internet.reset();
}

bool KHttpSession::Open(const std::string& userAgent) {
  owner.store(std::this_thread::get_id());
  // Releasing the session ends whatever was opened under it.
  ReleaseRequest();
  connection.reset();
  {
    platform::CMutexLock hold(wakeLock);
    internet.reset();
  }
  if (!GlobalInit()) return false;
  CURLM* multi = curl_multi_init();
  if (!multi) return false;
  auto made = std::make_unique<CurlMulti>();
  made->handle = multi;
  {
    platform::CMutexLock hold(wakeLock);
    internet = std::move(made);
  }
  agent = userAgent;
  return true;
}

bool KHttpSession::Connect(const std::string& hostName, uint16_t portNumber) {
  owner.store(std::this_thread::get_id());
  ReleaseRequest();
  connection.reset();
  failure = "connecting to " + Shown(hostName) + ":" + std::to_string(portNumber) + ": ";
  if (!internet || portNumber == 0 || !IsHostText(hostName.c_str())) {
    failure += !internet ? "the session is not open" : portNumber == 0 ? "port 0" : "not a plain host name";
    return false;
  }
  auto made = std::make_unique<CurlEasy>();
  made->handle = curl_easy_init();
  if (!made->handle) {
    failure += "the transport cannot make a connection";
    return false;
  }
  made->stage.resize(kStageSize);
  made->port = portNumber;
  made->received = &bodyReceived;
  CURL* h = made->handle;
  bool ok = curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK &&
            // Plain HTTP only, for the first request and for every redirect.
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            // Releasing a request while a name is still being resolved must
            // not wait for the resolver: a cancel ends the run at once.
            curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveSize) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, CurlEasy::OnBody) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEDATA, made.get()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, CurlEasy::OnHeader) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HEADERDATA, made.get()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_ERRORBUFFER, made->errorText) == CURLE_OK;
  if (!ok) {
    failure += "the transport cannot be set up";
    return false;
  }
  failure.clear();
  host = hostName;
  port = portNumber;
  connection = std::move(made);
  return true;
}

void KHttpSession::CloseConnection() {
  ReleaseRequest();
  connection.reset();
}

bool KHttpSession::OpenRequest(const std::string& path, int32_t start, int32_t length,
                               uint32_t* outValue, uint8_t noRedirect) {
  ByteRange range;
  if (start >= 1) {
    range.first = start;
    if (length >= 1) range.last = static_cast<int64_t>(start) + length - 1;
  }
  return SendRequest(path, range, outValue, noRedirect);
}

bool KHttpSession::OpenPrefixRequest(const std::string& path, int32_t length, uint32_t* outValue) {
  if (length < 1) return false;
  return SendRequest(path, ByteRange{0, length - 1}, outValue, 0);
}

bool KHttpSession::SendRequest(const std::string& path, ByteRange range, uint32_t* outValue,
                               uint8_t noRedirect) {
  owner.store(std::this_thread::get_id());
  // curl needs the handle back before it can carry the next request.
  ReleaseRequest();
  // "bytes=first-last", or "bytes=first-" to the end; empty for the whole resource.
  std::string rangeText;
  if (range.first >= 0) {
    rangeText = "bytes=" + std::to_string(range.first) + "-" + (range.last >= 0 ? std::to_string(range.last) : "");
  }
  requestLine = "GET " + Shown(path, 4096);
  if (!rangeText.empty()) requestLine += " (" + rangeText + ")";
  failure.clear();
  if (!internet || !connection) return Fail("the session is not connected");
  if (!IsPathText(path)) return Fail("the path cannot be sent as it is");
  CurlEasy& c = *connection;
  c.errorText[0] = '\0';
  c.stageBegin = c.stageEnd = 0;
  c.paused = c.discard = c.sawLocation = c.headDone = c.finished = c.redirectRefused = false;
  c.location.clear();
  c.contentRange.clear();
  c.result = CURLE_OK;
  c.bodyBytes = 0;
  c.meter = meter;
  c.pause = pause;
  // Under a rate limit each receive is small, so that the limit holds closely.
  curl_easy_setopt(c.handle, CURLOPT_BUFFERSIZE,
                   meter && meter->limitBytesPerSecond ? kLimitedReceiveSize : kReceiveSize);
  c.contentLength = -1;
  c.status = 0;
  c.rangeFirst = range.first;
  c.rangeLast = range.first >= 0 ? range.last : -1;
  c.floorWaitedMs = 0;
  c.floorMark = 0;
  c.follow = noRedirect != 1;

  if (c.headers) curl_slist_free_all(c.headers);
  c.headers = nullptr;
  rangeRequest.store(rangeText.empty() ? 0 : 1);
  const std::string rangeLine = rangeText.empty() ? std::string() : "Range:" + rangeText;
  // No accept types; no cache anywhere on the way.
  for (const char* line : {"Accept:", "Pragma: no-cache", rangeLine.c_str()}) {
    if (!*line) continue;
    curl_slist* grown = curl_slist_append(c.headers, line);
    if (!grown) return Fail("the request cannot be set up");
    c.headers = grown;
  }
  std::string url = "http://" + host + ":" + std::to_string(port) + path;
  CURL* h = c.handle;
  // No request goes out while the run is paused.
  while (WaitWhilePaused()) {
    if (Aborted()) return Fail("cancelled");
  }
  if (curl_easy_setopt(h, CURLOPT_URL, url.c_str()) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, c.follow ? 1L : 0L) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, c.headers) != CURLE_OK ||
      curl_multi_add_handle(internet->handle, h) != CURLM_OK) {
    return Fail("the request cannot be set up");
  }
  request = std::make_unique<Transfer>();
  request->serial = ++nextSerial;
  liveRequest.store(request->serial);

  // A server that accepts and never answers, or trickles its head, fails the
  // request once headMs has passed since it was sent, so that the callers'
  // retries run.
  c.sentTick = platform::TickCount();
  while (!c.headDone && !c.finished) {
    std::string why;
    const uint32_t before = platform::TickCount();
    if (CloseWanted()) {
      why = "closed before the reply head";
    } else if (Aborted()) {
      why = "cancelled";
    } else if (WaitWhilePaused()) {
      // A paused head is not late.
      c.sentTick += platform::TickCount() - before;
    } else if (!Pump(true)) {
      why = "the transport failed";
    } else if (platform::TickCount() - c.sentTick > limits.headMs) {
      why = "no reply head within " + std::to_string(limits.headMs) + " ms";
    }
    if (!why.empty()) {
      ReleaseRequest();
      return Fail(why);
    }
  }
  // A transfer that ended cleanly before a final head (a bodiless reply) is
  // judged by its status; one that failed is refused, with the status of the
  // last head seen when there was one (an informational reply the server did
  // not follow up, a redirect to another scheme).
  long code = 0;
  bool known = curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code != 0;
  bool failed = !c.headDone && c.result != CURLE_OK;
  if (failed || (known && (code < 200 || code > 206))) {
    std::string why;
    if (known && (code < 200 || code > 206)) {
      if (outValue) *outValue = static_cast<uint32_t>(code);
      why = "HTTP status " + std::to_string(code);
      if (code == kProxyAuthenticationRequired) why += ", credentials refused or missing, from " + EnvironmentProxy();
      if (c.redirectRefused) why += ", a redirect to " + Shown(c.location) + " that is not followed";
    } else {
      why = c.TransportError();
    }
    ReleaseRequest();
    return Fail(why);
  }
  curl_off_t size = -1;
  // Every reply must carry a Content-Length that fits the 32-bit sizes of the
  // session, and a part must be the part that was asked for.
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) != CURLE_OK || size < 0 ||
      size > std::numeric_limits<int32_t>::max() || (code == 206 && !RangeReplyMatches(size))) {
    // A part other than the one asked for is the server's answer, not a lost
    // connection: its status tells the caller that this range will not come.
    if (outValue && code == 206) *outValue = 206;
    const std::string why = size < 0 ? "HTTP status " + std::to_string(code) + " without a Content-Length"
                            : size > std::numeric_limits<int32_t>::max()
                                ? "a Content-Length of " + std::to_string(size) + ", beyond 2 GiB"
                                : "a Content-Range of \"" + Shown(c.contentRange) + "\" for " + std::to_string(size) +
                                      " bytes, not the range asked for";
    ReleaseRequest();
    return Fail(why);
  }
  c.contentLength = size;
  c.status = code;
  if (outValue) *outValue = static_cast<uint32_t>(size);
  return true;
}

bool KHttpSession::Fail(const std::string& why) {
  failure = requestLine + ": " + why;
  return false;
}

std::string KHttpSession::BodyProgress() const {
  if (!connection) return {};
  return "after " + std::to_string(connection->bodyBytes) + " of " + std::to_string(connection->contentLength) +
         " bytes";
}

bool KHttpSession::RangeReplyMatches(int64_t contentLength) const {
  const CurlEasy& c = *connection;
  // A part of a request that asked for the whole resource is not refused here:
  // only a part of a range can be checked against what was asked for.
  if (c.rangeFirst < 0) return true;
  long long first = -1, last = -1;
  int consumed = 0;
  const char* text = c.contentRange.c_str();
  if (!StartsWithNoCase(text, c.contentRange.size(), "bytes")) return false;
  if (std::sscanf(text + 5, " %lld-%lld/%n", &first, &last, &consumed) != 2 || consumed == 0) return false;
  const std::string total = c.contentRange.substr(5 + static_cast<size_t>(consumed));
  if (total != "*") {
    char* end = nullptr;
    const long long size = std::strtoll(total.c_str(), &end, 10);
    if (total.empty() || *end != '\0' || last >= size) return false;
  }
  return first == c.rangeFirst && last >= first && (c.rangeLast < 0 || last <= c.rangeLast) &&
         last - first + 1 == contentLength;
}

bool KHttpSession::WholeBody() const {
  return request && connection && connection->status != 206;
}

void KHttpSession::CloseRequest() {
  if (std::this_thread::get_id() == owner.load()) {
    ReleaseRequest();
    return;
  }
  // Another thread: only flag the request and wake the owner's wait.
  uint64_t live = liveRequest.load();
  if (live == 0) return;
  closeSerial.store(live);
  platform::CMutexLock hold(wakeLock);
  if (internet) curl_multi_wakeup(internet->handle);
}

int32_t KHttpSession::ReplyStatus() const {
  return request && connection ? static_cast<int32_t>(connection->status) : 0;
}

std::string KHttpSession::ReplyContentRange() const {
  return request && connection ? connection->contentRange : std::string();
}

bool KHttpSession::CloseWanted() const {
  return request && closeSerial.load() == request->serial;
}

void KHttpSession::ReleaseRequest() {
  if (!request) return;
  CurlEasy& c = *connection;
  // A body read to its end: let curl finish the transfer so that the
  // connection goes back to the pool instead of being closed.
  if (!c.finished && c.contentLength >= 0 && c.bodyBytes >= c.contentLength && c.Staged() == 0 &&
      !c.paused) {
    int running = 0;
    curl_multi_perform(internet->handle, &running);
  }
  c.discard = true;
  if (c.paused) curl_easy_pause(c.handle, CURLPAUSE_CONT);
  c.paused = false;
  curl_multi_remove_handle(internet->handle, c.handle);
  c.stageBegin = c.stageEnd = 0;
  request.reset();
  liveRequest.store(0);
}

bool KHttpSession::Paused() const { return pause && pause->Paused(); }

bool KHttpSession::WaitWhilePaused() {
  if (!Paused()) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(kAbortPollMs));
  return true;
}

bool KHttpSession::Pump(bool forHead) {
  CurlEasy& c = *connection;
  // A body waits while the run is paused: curl is not driven at all.
  if (!forHead && c.headDone && WaitWhilePaused()) return true;
  if (c.paused && c.Staged() == 0) {
    c.paused = false;
    if (curl_easy_pause(c.handle, CURLPAUSE_CONT) != CURLE_OK) return false;
    if (c.Staged() > 0) return true;
  }
  // A body waits while the run is over its rate limit: what the server sends
  // meanwhile stays in the system's buffers, and TCP slows the server down.
  if (meter && !forHead && c.headDone) {
    if (const uint32_t wait = meter->WaitMs(platform::TickCount())) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(wait, kAbortPollMs)));
      return true;
    }
  }
  int running = 0;
  if (curl_multi_perform(internet->handle, &running) != CURLM_OK) return false;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(internet->handle, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == c.handle) {
      c.finished = true;
      c.result = message->data.result;
    }
  }
  bool ready = c.finished || c.Staged() > 0 || (forHead && c.headDone);
  if (!ready && curl_multi_poll(internet->handle, nullptr, 0, static_cast<int>(kAbortPollMs), nullptr) != CURLM_OK) {
    return false;
  }
  return true;
}
