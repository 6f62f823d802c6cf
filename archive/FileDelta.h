// Deltas of plain files as a release lists them: how to make a file of the
// release from one older version of it (meta/Manifest.h has where they are
// listed, workers/DeltaFile.h how they are applied).
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Deltas live below this folder of the release, a name no released file can
// take (the publisher refuses it in a release's source).
inline constexpr char kDeltaFolder[] = "_deltas";
// At most this many deltas a file (one per older release players may have).
inline constexpr size_t kMaxDeltasPerFile = 16;

// One delta of a file, as the signed manifest lists it.
struct FileDelta {
  std::string name;        // relative, "_deltas\..." (only [0-9a-z._-] after the folder)
  int32_t size = 0;        // of the delta
  uint32_t checksum = 0;   // Adler-32 of the delta
  std::string sha256;      // 32 raw bytes: of the delta
  int32_t baseSize = 0;    // of the older version it applies to
  std::string baseSha256;  // 32 raw bytes: of the older version
  bool operator==(const FileDelta&) const = default;
};
using FileDeltaMap = std::map<std::string, std::vector<FileDelta>>;  // file name -> its deltas

// The delta of name whose base is the file with this SHA-256 (32 raw bytes)
// and size; null when deltas lists none.
const FileDelta* FindDelta(const FileDeltaMap& deltas, const std::string& name, const std::string& baseSha256,
                           int64_t baseSize);
// Whether name is one a delta may carry: kDeltaFolder, "\", then 1 to 120 of
// [0-9a-z._-], not starting with a dot.
bool IsDeltaName(const std::string& name);
