// DownloadPatchFiles: patches a whole work list with several patch-file workers,
// each on a session of its own, and ends with one verdict.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "net/HttpSession.h"

class CPatcher;
struct PatchStatus;

// Hands the work-list files out one by one, in byte order of their names, to the
// first idle worker; shows the files under way on the status line; reports the
// fraction of expected bytes finished through overall (when it changes) and
// gives file to the first worker's transfers. A worker that gives up on a file
// ends the run: once every worker has ended, the failure message naming that
// file is shown (on status.hostWindow) and the result is false. True when every
// worker ended without giving up and the run was not cancelled. Runs on the
// patch procedure's thread; workerCount 0 patches nothing.
bool DownloadPatchFiles(CPatcher& patcher, PatchStatus& status, int32_t workerCount,
                        const ProgressCallback& overall, const ProgressCallback& file);
// The same on Patcher() and Status().
bool DownloadPatchFiles(int32_t workerCount, const ProgressCallback& overall, const ProgressCallback& file);

// "FILE : " followed by each non-empty name and "/".
std::wstring PatchStatusLine(const std::vector<std::string>& currentNames);
// The first line of the failure message: the name, a space and "Unable to
// download patch file", cut to the 255 characters the message holds.
std::wstring PatchFailureLine(const std::string& failedName);
inline constexpr wchar_t kPatchFailureLine2[] = L"Please try again.";
