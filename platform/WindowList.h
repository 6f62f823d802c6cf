// Top-level windows by title, for closing a running game. Windows are the X11
// client list of the display in DISPLAY; without a display there are none.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct TopWindow {
  uint64_t id = 0;         // the window
  // Its owner's process; 0 when the window does not say, or does not say that
  // it belongs to a client on this machine (WM_CLIENT_MACHINE).
  uint32_t processId = 0;
};

// The top-level windows whose title is exactly title, in client-list order.
std::vector<TopWindow> FindWindowsByTitle(const std::string& title);

// Ends the process at once (it gets no chance to clean up). False when it does
// not exist or may not be ended by this user.
bool TerminateProcessById(uint32_t processId);

}  // namespace platform
