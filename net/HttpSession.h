// KHttpSession: the system's only HTTP client. A small synchronous object over
// libcurl: one session, one connection to one host, at most one request at a
// time. Plain HTTP/1.1 GET only; the caller gives host, port and path.
//
// Calling order: Open once; Connect (again whenever the host changes or after a
// failure); then per transfer OpenRequest, one or more reads, CloseRequest (or
// CloseConnection). Every operation returns true on success; FailureReason
// says why the last one that failed did.
//
// Threads: a session is used by one thread at a time. The one exception is
// CloseRequest (and IsStalled) from another thread while the owner waits in a
// read: that call only raises an atomic flag and wakes the owner's wait; the
// owner thread then fails the read and is the only one that touches the curl
// handles.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/Progress.h"
#include "platform/ThreadSafety.h"

namespace platform {
class File;
}
struct CTransferMeter;
class CTransferPause;


class KHttpSession {
 public:
  // The bounds of every wait of a session. Each wait also ends within
  // kAbortPollMs of the abort flag being raised.
  struct Limits {
    // How long a ranged read may wait for data before IsStalled says so.
    uint32_t stallMs = 60000;
    // From sending a request to its final reply head (redirects included).
    uint32_t headMs = 120000;
    // Every read (a document, a range, a whole file): every floorWindowMs
    // spent waiting for the server must bring at least floorBytes, else the
    // read fails. A slow link is served however long the body; a server
    // that falls below the floor is left within one window.
    uint32_t floorWindowMs = 60000;
    uint32_t floorBytes = 60 * 1024;
  };
  // The product's limits. A build for loopback testing may shorten (never
  // lengthen) them through the environment; see HttpLimits.cpp.
  static Limits DefaultLimits();

  KHttpSession();
  // The default limits with another stall threshold.
  explicit KHttpSession(uint32_t stallMs);
  explicit KHttpSession(const Limits& limits);
  ~KHttpSession();
  KHttpSession(const KHttpSession&) = delete;
  KHttpSession& operator=(const KHttpSession&) = delete;

  // Releases an existing session, then opens a new one with the given user
  // agent and the proxy settings of the environment.
  bool Open(const std::string& agent);
  // Releases an existing connection, then sets up one to host:port. False when
  // the session is not open, for port 0, and for a host that is not a plain
  // host name or address (letters, digits, ".", "-", "_" only): no user, port,
  // path or other URL part can be smuggled in with it.
  bool Connect(const std::string& host, uint16_t port);
  // Releases the connection (and a request on it).
  void CloseConnection();

  // Whether a request follows the server's redirects.
  enum class Redirects { Follow, Refuse };
  // What a reply head told of an opened or refused request.
  struct Reply {
    uint32_t length = 0;         // the body's Content-Length, once accepted
    uint32_t refusedStatus = 0;  // the status that refused it; 0 when accepted or no head came
  };
  // Sends one GET for path and waits for the reply head. The path goes out
  // byte for byte as given or not at all: it must start with "/" and hold only
  // printable ASCII other than "#" (anything else the transport would cut or
  // escape).
  // start < 1: no Range header; otherwise "Range:bytes=start-end" (end =
  // start + length - 1) or, for length < 1, "Range:bytes=start-". Accepts
  // status 200 to 206 with a Content-Length; any other status is refused. A
  // 206 reply to a range must carry a Content-Range that starts at the range's
  // start, lies within the range and matches its Content-Length; one that does
  // not is refused with 206 as its refusedStatus. *reply (optional) is cleared,
  // then tells the length or the status that refused it.
  // Redirects are followed (unless refused) only to http on the session's
  // port, without user names, at most kMaxRedirects in a row. On success the
  // request stays open for the reads.
  bool OpenRequest(const std::string& path, int32_t start, int32_t length, Reply* reply = nullptr,
                   Redirects redirects = Redirects::Follow);
  // Like OpenRequest, for the first length bytes of path: "Range:bytes=0-end",
  // which OpenRequest cannot send. Redirects are followed. A server that
  // ignores ranges answers with the whole body; reply->length then holds its length.
  bool OpenPrefixRequest(const std::string& path, int32_t length, Reply* reply = nullptr);
  // The status of the reply the open request accepted (200 to 206), and its
  // Content-Range value without surrounding blanks ("" when it had none); 0 and
  // "" when no request is open.
  int32_t ReplyStatus() const;
  std::string ReplyContentRange() const;
  // Whether the open reply is the whole resource from its first byte (any
  // accepted status but 206). A range answered this way starts at byte 0: the
  // caller passes over the bytes before the range's start.
  bool WholeBody() const;
  // Releases the request. From another thread: makes a waiting read fail
  // promptly; the owner releases the request at its next call.
  void CloseRequest();

  // Every read fails when the abort flag is raised, on a cross-thread
  // CloseRequest, and when its bound (Limits) is exceeded.
  // Reads exactly length bytes of the body into data. Bound: the rate floor.
  bool Read(void* data, int32_t length);
  // Appends the whole body (Content-Length bytes) to stream: the read of a
  // document. Room for the whole length is taken first (a document of a
  // large release is not left with up to twice its size), so callers refuse
  // a length beyond their document's limit before. Bound: the rate floor.
  bool ReadToStream(std::string& stream, const ProgressCallback& progress);
  // Writes length bytes of the body to file at its current position; doneBefore
  // and total only scale the progress fractions. Bound: the rate floor.
  bool ReadToFile(platform::File* file, int32_t length, const ProgressCallback& progress,
                  int32_t doneBefore, int32_t total);
  // Writes the whole body to file.
  bool ReadAllToFile(platform::File* file, const ProgressCallback& progress);
  // The flag that ends every wait of this session (reply heads and reads)
  // within kAbortPollMs once it reads nonzero (a cancelled run); null, the
  // default, for none. It must outlive the session.
  void SetAbortFlag(const std::atomic<bool>* flag) { abortFlag = flag; }
  // Every body byte that arrived on this session since it was made, whether
  // read, passed over or thrown away with a released request: what the
  // transfers actually cost. Any thread may read it.
  uint64_t BodyBytesReceived() const { return bodyReceived.load(std::memory_order_relaxed); }
  // The meter that counts every body byte this session receives; null, the
  // default, for none. It must outlive the session.
  void SetMeter(CTransferMeter* counter) { meter = counter; }
  CTransferMeter* Meter() const { return meter; }
  // The run's pause; null, the default, for none. It must outlive the session.
  // While it is set the session sends no request and takes in no body byte
  // (what the server sends meanwhile waits in the system's buffers), and no
  // bound (head, rate floor, stall) counts the paused time.
  void SetPause(const CTransferPause* hold) { pause = hold; }
  // For a watchdog on another thread: true when a ranged ReadToFile has been
  // waiting for data longer than the stall threshold.
  bool IsStalled();

  // Why the last connect, request or read of this session that failed did,
  // in words for the log: the request ("GET /path", with its range), then the
  // HTTP status, the transport's or the system's error, or the bound that
  // ended it. A 407 also names the proxy of the environment, without its
  // credentials. Sending a request clears it. The owner thread's only.
  const std::string& FailureReason() const { return failure; }
  // For a caller that refuses what the current request delivered (a length
  // beyond its bound): records why, after the request, for FailureReason.
  void NoteRefusal(const std::string& why) { Fail(why); }

  static constexpr int32_t kChunkSize = 8192;
  // Bytes written to a file at once, and the step of the progress reports.
  static constexpr int32_t kProgressStep = 262144;
  static constexpr int32_t kReportStep = 65536;
  // Longest single wait on the socket: the abort flag and a cross-thread
  // CloseRequest are seen at least this often.
  static constexpr uint32_t kAbortPollMs = 50;
  static constexpr long kMaxRedirects = 30;

 private:
  struct CurlMulti;
  struct CurlEasy;
  struct Transfer;

  // Bytes ready to read without waiting; 0 at the end of the body. Waits until
  // data, the end of the body or a failure arrives. False on failure, close,
  // abort, or when the server falls below the rate floor.
  bool QueryAvailable(int32_t* count);
  bool Aborted() const { return abortFlag && abortFlag->load(std::memory_order_relaxed) != 0; }
  bool Paused() const;
  // Waits up to kAbortPollMs while the pause is set; whether it was.
  bool WaitWhilePaused();
  // Records why the current request failed (after its request line); false.
  bool Fail(const std::string& why);
  // "after N of M bytes": how far the current body came.
  std::string BodyProgress() const;
  // Moves up to size bytes of what has arrived into destination.
  bool ReadChunk(void* destination, int32_t size, int32_t* got);
  // Drives the transfer once, waiting up to waitMs for the socket.
  bool Pump(bool forHead);
  bool ContentLength(int32_t* length);
  // The bytes a request asks for: first < 0 the whole resource, last < 0 from
  // first to the end.
  struct ByteRange {
    int64_t first = -1;
    int64_t last = -1;
  };
  // Sends one GET for range; the one place its Range header is written.
  bool SendRequest(const std::string& path, ByteRange range, Reply* reply, Redirects redirects);
  bool CloseWanted() const;
  // Whether the reply head just accepted answers the range that was asked for.
  bool RangeReplyMatches(int64_t contentLength) const;
  void ReleaseRequest();

  std::unique_ptr<CurlMulti> internet;     // the session; null when not open
  std::unique_ptr<CurlEasy> connection;    // the connection; null when not connected
  std::unique_ptr<Transfer> request;       // the current request; null when none
  std::vector<char> buffer;                // kChunkSize bytes, zero-filled
  std::atomic<int32_t> inQuery{0};         // 1 while ReadToFile waits for data
  std::atomic<uint32_t> lastTick{0};       // tick before and after each wait
  std::atomic<bool> rangeRequest{false};    // the current request carried a Range header
  std::atomic<uint64_t> bodyReceived{0};   // BodyBytesReceived()

  const Limits limits;
  const std::atomic<bool>* abortFlag = nullptr;
  CTransferMeter* meter = nullptr;
  const CTransferPause* pause = nullptr;
  std::string requestLine;  // "GET /path", with its range: the head of every failure text
  std::string failure;      // FailureReason()
  std::string agent;
  std::string host;
  uint16_t port = 0;
  // Cross-thread close: serial of the open request (0: none) and the serial a
  // CloseRequest from another thread asked to end.
  std::atomic<uint64_t> liveRequest{0};
  std::atomic<uint64_t> closeSerial{0};
  uint64_t nextSerial = 0;
  // The thread that last opened, connected or sent on this session: the one
  // that may touch the curl handles.
  std::atomic<std::thread::id> owner{};
  // Guards the session handle against replacement while another thread wakes
  // it: the owner replaces it only under the lock and reads it freely; other
  // threads read it only under the lock.
  platform::CMutex wakeLock;
};

// limits with each bound that list names ("head=MS,window=MS,stall=MS") set
// to the value given when that is shorter; longer values, unknown names and
// malformed items change nothing. A shorter window keeps floorBytes, so it
// also raises the rate a read must keep.
KHttpSession::Limits ShortenLimits(KHttpSession::Limits limits, const std::string& list);
