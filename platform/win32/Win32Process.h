// The one place where the Windows layer creates processes, for its own tests.
// Included by platform/win32 only.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

namespace platform::win32 {

// Creates a process from commandLine in workingFolder (empty: this one's).
// program, when not empty, is the file to run (the application name), else
// the system finds it at the start of commandLine. With inheritStandard the
// process gets this process's standard handles, listed explicitly
// (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), and no other handle; otherwise none.
// Returns 0 or the system's error code (also the last error).
uint32_t CreateChild(const std::string& program, const std::string& commandLine, const std::string& workingFolder,
                     bool inheritStandard, PROCESS_INFORMATION* started);

}  // namespace platform::win32
