// The curl objects behind KHttpSession (internal to net/).
#pragma once
#include <atomic>
#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net/HttpSession.h"
#include "net/TransferMeter.h"

// The session: a multi handle, which also keeps the pool of open connections
// so that consecutive requests reuse one.
struct KHttpSession::CurlMulti {
  CURLM* handle = nullptr;
  ~CurlMulti() {
    if (handle) curl_multi_cleanup(handle);
  }
};

// The connection: one easy handle, reused for every request to the host, and
// the state of the request it carries. curl pushes body bytes into stage; the
// reads pull them out. When stage is full the transfer is paused, so a reader
// that stops reading stops the download too.
struct KHttpSession::CurlEasy {
  CURL* handle = nullptr;
  curl_slist* headers = nullptr;
  std::vector<char> stage;
  size_t stageBegin = 0;
  size_t stageEnd = 0;
  bool paused = false;         // the write callback refused data
  bool discard = false;        // the request is being released: swallow data
  bool follow = false;         // redirects are followed for this request
  bool sawLocation = false;    // the current head has a Location header
  std::string location;        // its value
  std::string contentRange;    // the current head's Content-Range value
  bool redirectRefused = false;  // a redirect this session does not follow was refused
  uint16_t port = 0;           // the session's port: redirects stay on it
  bool headDone = false;       // the head of the final reply has arrived
  bool finished = false;       // curl ended the transfer (result says how)
  CURLcode result = CURLE_OK;
  char errorText[CURL_ERROR_SIZE] = "";  // curl's words for a failed transfer
  int64_t bodyBytes = 0;       // body bytes curl delivered
  std::atomic<uint64_t>* received = nullptr;  // the session's count of every body byte that arrived
  CTransferMeter* meter = nullptr;  // counts them too, when set
  const CTransferPause* pause = nullptr;  // refuses them while set
  int64_t contentLength = -1;  // of the accepted reply
  long status = 0;             // of the accepted reply
  int64_t rangeFirst = -1;     // the range asked for (-1: none)
  int64_t rangeLast = -1;      // its last byte (-1: to the end)
  uint32_t sentTick = 0;       // when the request was sent
  // The rate floor: time spent waiting, and the body count, since the floor was last met.
  uint32_t floorWaitedMs = 0;
  int64_t floorMark = 0;

  ~CurlEasy() {
    if (handle) curl_easy_cleanup(handle);
    if (headers) curl_slist_free_all(headers);
  }
  size_t Staged() const { return stageEnd - stageBegin; }
  // Why the transfer failed, in curl's words.
  std::string TransportError() const { return errorText[0] ? errorText : curl_easy_strerror(result); }
  // curl's write and header callbacks; user is the CurlEasy.
  static size_t OnBody(char* data, size_t size, size_t count, void* user);
  static size_t OnHeader(char* data, size_t size, size_t count, void* user);
};

struct KHttpSession::Transfer {
  uint64_t serial = 0;
};
