// What the patcher window's direct-start check box and pause button do, the
// same in both toolkits. Each returns the state its button then shows.
#pragma once

class CPatcher;
struct PatchStatus;

namespace mainwindow {
// Turns the direct start over; whether it is now on.
bool ToggleDirectStart(PatchStatus& status);
// Pauses every transfer, or lets them go on (SetPaused); whether they are
// now paused.
bool TogglePause(CPatcher& patcher, PatchStatus& status);
}  // namespace mainwindow
