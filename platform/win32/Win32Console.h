// The console's control handler, for the Windows layer's own tests. Included
// by platform/win32 only.
#pragma once
#include <windows.h>

#include <cstdint>

namespace platform::win32 {

// How long the control handler waits for the clean-up before it returns, by
// the type of the control event: closing the console, logging off and
// shutting down end the process once it returns (the system waits 5 s for a
// closed console before it ends the process itself); Ctrl+C and Ctrl+Break
// do not wait.
inline constexpr uint32_t kControlCleanupWaitMs = 4500;
uint32_t ControlCleanupWaitMs(uint32_t type);
// The handler ConsoleEvents installs: records the event for Wait, then waits
// as ControlCleanupWaitMs says or until the ConsoleEvents has gone.
BOOL WINAPI OnConsoleControl(DWORD type);

}  // namespace platform::win32
