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

AcceptedSerial ReadAcceptedSerial(const std::string& installDir) {
  AcceptedSerial accepted;
  RegistryKey serials;
  if (!optionsKey.Handle() || !serials.Open(optionsKey.Handle(), kAcceptedSerialsKeyName, kMarksKeyAccess)) {
    return accepted;
  }
  std::string text;
  if (!serials.ReadString(installDir, &text)) return accepted;
  accepted.known = true;
  if (!text.empty() && text.back() == '\0') text.pop_back();
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (!text.empty() && text[0] >= '0' && text[0] <= '9' && end && *end == '\0') accepted.serial = value;
  return accepted;
}

void StoreAcceptedSerial(const std::string& installDir, uint64_t serial) {
  RegistryKey serials;
  if (!optionsKey.Handle() || !serials.Create(optionsKey.Handle(), kAcceptedSerialsKeyName, kMarksKeyAccess)) {
    return;
  }
  serials.WriteString(installDir, std::to_string(serial), true);
}
