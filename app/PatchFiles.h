// Patching the work list: the scheduler (workers/Scheduler.h) run on the patch
// object, showing its status line and failure message through the patch status.
#pragma once
#include <cstdint>
#include <string>

#include "net/HttpSession.h"
#include "workers/Scheduler.h"

class CPatcher;
struct PatchStatus;

// DownloadPatchFiles on patcher's work list, patch server and worker registry:
// the status line goes to status (and a redraw to patcher's front end), the
// failure message to status.hostWindow (none without one); the workers'
// transfers end when status.abortTransfers is set. *why (optional) says why
// a run that failed without a cancel did.
bool DownloadPatchFiles(CPatcher& patcher, PatchStatus& status, int32_t workerCount,
                        const ProgressCallback& overall, const ProgressCallback& file,
                        const PatchWorkerFactory& makeWorker = nullptr, std::string* why = nullptr);
