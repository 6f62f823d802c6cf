// Patching the work list: the scheduler (workers/Scheduler.h) run on the patch
// object, showing its status line and failure message through the patch status.
#pragma once
#include <cstdint>

#include "net/HttpSession.h"

class CPatcher;
struct PatchStatus;

// DownloadPatchFiles on patcher's work list, patch server and worker registry:
// the status line goes to status (and a redraw to patcher's front end), the
// failure message to status.hostWindow (none without one); the workers'
// transfers end when status.abortTransfers is set.
bool DownloadPatchFiles(CPatcher& patcher, PatchStatus& status, int32_t workerCount,
                        const ProgressCallback& overall, const ProgressCallback& file);
