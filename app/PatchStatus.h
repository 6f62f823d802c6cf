// Process-wide state shared by the procedure, the workers and the front end.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "net/TransferPause.h"
#include "platform/NamedMutex.h"
#include "platform/ThreadSafety.h"

class IntFrontEnd;

struct PatchStatus {
  std::atomic<float> overallProgress{0.0f};
  std::atomic<float> fileProgress{0.0f};
  std::atomic<uint8_t> directStart{0};
  std::atomic<uint8_t> startRequested{0};
  std::atomic<uint8_t> abortTransfers{0};
  // The bytes of the transfer under way (the patch run or the self-update):
  // done so far out of the whole, and whether one runs at all. Front ends show
  // the rate and the time left from them; nothing else depends on them.
  std::atomic<uint64_t> transferDone{0};
  std::atomic<uint64_t> transferTotal{0};
  // platform::TickCount() when transferDone was reached.
  std::atomic<uint32_t> transferAtMs{0};
  std::atomic<uint8_t> transferring{0};
  // The run's download limit in bytes a second (0: none), for the rate text.
  std::atomic<uint64_t> transferLimit{0};
  // The player's pause of every transfer (SetPaused); the front ends show it.
  CTransferPause transferPause;
  // Owner of messages and target of the close request.
  IntFrontEnd* hostWindow = nullptr;
  platform::NamedMutex singleInstanceMutex;
  // The program's own arguments, passed on to the client and a restarted patcher.
  std::string commandLine;
  std::thread procedureThread;

  // The status line, replaced as a whole and read as a copy from any thread.
  void SetStatusText(const std::wstring& text) {
    platform::CMutexLock hold(statusLock);
    statusText = text;
  }
  std::wstring StatusText() {
    platform::CMutexLock hold(statusLock);
    return statusText;
  }

 private:
  platform::CMutex statusLock;
  std::wstring statusText OSTREND_GUARDED_BY(statusLock);
};

// The one instance.
PatchStatus& Status();
