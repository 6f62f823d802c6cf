// The cancel question of the patcher window, the same in both toolkits. The
// close and cancel buttons ask it as sequence A (AskToCancel, app/Procedure.h:
// an open message is dismissed first, and a confirmed question always
// cancels); Escape asks it as sequence B (below). Window thread.
#pragma once

class CPatcher;
class IntFrontEnd;
struct PatchStatus;

namespace cancelquestion {

// Sequence A: the close button, the cancel button, the system's close.
void FromButton(CPatcher& patcher, PatchStatus& status, IntFrontEnd& frontEnd);
// Sequence B: an open message stays; once the procedure has let go of the
// single-instance mutex (the client is being started) a confirmed question
// cancels nothing. The workers are held meanwhile, and the player's pause
// keeps holding them afterwards.
void FromEscape(CPatcher& patcher, PatchStatus& status, IntFrontEnd& frontEnd);

}  // namespace cancelquestion
