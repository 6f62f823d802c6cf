// What the patch procedure, the scheduler and the workers need of a front end
// (the desktop window or the terminal). They never draw: they change PatchStatus
// and call these, from any thread.
#pragma once
#include <string>

// Message kinds.
inline constexpr int MessageOk = 2;
inline constexpr int MessageOkCancel = 3;

class IntFrontEnd {
 public:
  virtual ~IntFrontEnd() = default;
  // Mark the status line, the upper (file) bar, the lower (overall) bar or the
  // direct-start check button for repaint.
  virtual void RedrawStatus() = 0;
  virtual void RedrawFileBar() = 0;
  virtual void RedrawOverallBar() = 0;
  virtual void RefreshDirectStart() = 0;
  // Shows a two-line message of the given kind and waits until it is answered;
  // 1 for OK, 2 for Cancel, 0 when it could not be shown.
  virtual int ShowMessage(const std::wstring& line1, const std::wstring& line2, int kind) = 0;
  // Closes an open message as if answered with result.
  virtual void CloseMessage(int result) = 0;
  // The close request: the program ends once the front end has seen it.
  virtual void RequestClose() = 0;
};
