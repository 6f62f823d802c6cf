/*
 * Deletes from a registry key every value whose name is not the MarkName of a file the patch info
 * lists: it gathers every value name, strikes out the listed files' names, then deletes what
 * remains.
 */
#include <cstdint>
#include <set>
#include <string>

#include "archive/FileFingerprint.h"
#include "meta/PatchInfo.h"
#include "platform/Registry.h"
#include "platform/RegistryKey.h"
#include "archive/Fingerprint.h"
#include "meta/PatchInfoDoc.h"
#include "platform/Errors.h"

void PruneFileMarks(const PatchInfo& info, RegistryKey& key) {
  if (!key.Handle()) return;
  // Collected first: deleting while enumerating would shift the indexes.
  std::set<std::string> stale;
  std::string name;
  for (uint32_t index = 0;
       platform::Reg().EnumValue(key.Handle(), index, &name) == platform::kErrorSuccess; ++index) {
    stale.insert(name);
  }
  for (const auto& [path, fingerprint] : info.files) stale.erase(MarkName(path));
  for (const std::string& mark : stale) key.DeleteValue(mark);
}
