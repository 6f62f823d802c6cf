// Deltas of plain files: the new version compressed with libzstd, with the
// older version as its prefix dictionary (what players hold already), so that
// the frame carries little more than what changed. workers/DeltaFile.h applies
// them.
#pragma once
#include <cstdint>
#include <string>

// The compression level of deltas. With long-distance matching over the
// older version, what a delta holds is mostly the changed bytes, and levels
// from 3 to 12 give the same size within a few bytes (12 compresses new
// content a little better); from 19 on, the long-distance matches and the
// optimal parser get in each other's way, and deltas grow by some 15 %.
inline constexpr int kDeltaLevel = 12;

// Writes to deltaPath the delta that makes newer from older (both whole in
// memory). The frame states newer's length; its window reaches from the end of
// newer back to the start of older, and long-distance matching finds what
// moved. False with *error when libzstd fails or the file cannot be written.
bool MakeDelta(const std::string& older, const std::string& newer, const std::string& deltaPath,
               uint64_t* deltaSize, std::string* error, int level = kDeltaLevel);

// The window log a delta between files of these sizes needs: the smallest
// power of two that holds both, from libzstd's least to its most (31).
int DeltaWindowLog(uint64_t olderSize, uint64_t newerSize);
