// The patcher's log: each run's installation folder, one line per step's
// outcome and per failed attempt with its reason (which the layers below give
// in words: KHttpSession::FailureReason, platform::LastErrorText, the "why"
// of the workers), and the failure records, in
// ${XDG_STATE_HOME:-~/.local/state}/ostrend/patcher.log. The file is kept small:
// when it would pass its bound it moves to patcher.log.1 (replacing the older
// one) and a new file begins. The launch token is never written, and so neither
// is the client's command line; a line that holds the token is dropped.
#pragma once
#include <cstdint>
#include <string>

#include "platform/ThreadSafety.h"

class CLog {
 public:
  static constexpr uint64_t kMaxBytes = 256 * 1024;

  // Writes to the file at path (a system path); its folder is made on the
  // first write.
  explicit CLog(std::string path, uint64_t maxBytes = kMaxBytes);
  // Appends one line with the time in front. Failures are ignored: the log
  // never changes what the program does.
  void Write(const std::string& line);
  const std::string& Path() const { return path; }

 private:
  std::string path;
  uint64_t maxBytes;
  platform::CMutex lock;  // taken only around one file append
};

// <the user's state folder>/ostrend/patcher.log (platform::UserStateFolder:
// ${XDG_STATE_HOME:-$HOME/.local/state} on Linux, %LOCALAPPDATA% on Windows);
// "" when there is none.
std::string DefaultLogPath();
// The process-wide log at DefaultLogPath().
CLog& Log();
void LogLine(const std::string& line);

// The failure record of a step: the context, then the system error code E and
// the matching HRESULT (E itself when E, read as signed, is at most 0, else
// 0x80070000 combined with E's low 16 bits), each line ending with a line feed.
std::string FailureRecord(const std::string& context, uint32_t error);
