// What a new release costs the players of an old one: the files added, changed
// and removed, and the bytes a player whose installation matches the old
// release downloads to match the new one, each file counted as the patcher
// will fetch it (an archive merged entry by entry, anything else whole).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ReleaseDiffFile {
  enum class Change : uint8_t { Added, Changed, Removed };
  Change change = Change::Added;
  std::string name;     // as the patch info lists it
  uint64_t bytes = 0;   // what a player fetches for it (0 for a removed file)
  bool merged = false;  // an archive merged: fetchedEntries of entries, in requests
  uint32_t fetchedEntries = 0;
  uint32_t entries = 0;
  uint32_t requests = 0;
};

struct ReleaseDiff {
  std::vector<ReleaseDiffFile> files;  // in byte order of their names
  uint64_t bytes = 0;                  // the sum of the files' bytes
  // Why a patcher that accepted the older release's manifest refuses the
  // newer release as a whole ("" when it does not): then nobody downloads.
  std::string refusal;
};

// Compares the release folders older and newer (each patch info verified under
// publicKey, DER X.509). False with *error when either does not read or verify.
bool DiffReleases(const std::string& older, const std::string& newer, std::string_view publicKey, ReleaseDiff* diff,
                  std::string* error);
