#include "app/PatchOptions.h"

#include <cstdlib>
#include <cstring>

#include "app/PatchStatus.h"
#include "archive/Fingerprint.h"

// Constant-initialised, so usable from any other static initialiser.
constinit RegistryKey optionsKey;
constinit RegistryKey invalidMarksKey;
constinit RegistryKey cacheMarksKey;

bool FullCheckRequested() {
  const char* value = std::getenv(kFullCheckVariable);
  return value && std::strcmp(value, "1") == 0;
}

void OpenOptions() {
  SetMediaCacheTrusted(!FullCheckRequested());
  if (!optionsKey.Open(platform::kHkeyCurrentUser, kOptionsKeyPath, platform::kKeyAllAccess)) {
    optionsKey.Create(platform::kHkeyCurrentUser, kOptionsKeyPath, platform::kKeyAllAccess);
  }
  if (!optionsKey.Handle()) return;
  if (!invalidMarksKey.Open(optionsKey.Handle(), kInvalidMarksKeyName, kMarksKeyAccess)) {
    invalidMarksKey.Create(optionsKey.Handle(), kInvalidMarksKeyName, kMarksKeyAccess);
  }
  if (!cacheMarksKey.Open(optionsKey.Handle(), kCacheMarksKeyName, kMarksKeyAccess)) {
    cacheMarksKey.Create(optionsKey.Handle(), kCacheMarksKeyName, kMarksKeyAccess);
  }
  // The fingerprint code reads and writes the per-file marks through these.
  SetMarkKeys(invalidMarksKey.Handle(), cacheMarksKey.Handle());
  uint32_t directStart = 0;
  if (optionsKey.ReadDword(kDirectStartValue, &directStart)) {
    Status().directStart = directStart ? 1 : 0;
  }
}
