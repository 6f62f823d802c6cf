// Hooks that only a test build honours: they let crash tests hold the real
// program at a chosen point and kill it there.
#pragma once

// In a build configured with OSTREND_TEST_HOOKS: when OSTREND_HOLD_MERGE_AT
// names a merge point (archive/Merge.h) or a point the run passes
// (PassRunPoint), the first to reach it writes "holding at <point>" to
// standard error and waits there until the process is killed. In any other
// build it does nothing.
#ifdef OSTREND_TEST_HOOKS
void InstallTestHooks();
// The points a run passes: "kept" (the accepted release kept, its serial not
// stored yet).
void PassRunPoint(const char* point);
// The number of processors a run goes by (the worker counts follow it):
// reported, or the number OSTREND_TEST_PROCESSORS names (1 to 1024), so that
// a benchmark can show here what a larger machine's worker count does.
unsigned TestProcessorCount(unsigned reported);
#else
inline void InstallTestHooks() {}
inline void PassRunPoint(const char*) {}
inline unsigned TestProcessorCount(unsigned reported) { return reported; }
#endif
