#include "app/PatchOptions.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/InstallationState.h"
#include "app/Log.h"
#include "app/PatchStatus.h"
#include "archive/Fingerprint.h"
#include "platform/FolderIdentity.h"
#include "platform/Registry.h"

// Constant-initialised, so usable from any other static initialiser.
constinit RegistryKey optionsKey;
constinit RegistryKey invalidMarksKey;
constinit RegistryKey cacheMarksKey;

bool FullCheckRequested() {
  const char* value = std::getenv(kFullCheckVariable);
  return value && std::strcmp(value, "1") == 0;
}

FingerprintStores PatchFingerprintStores() {
  FingerprintStores stores;
  stores.invalidMarks = invalidMarksKey.Handle();
  stores.cacheMarks = cacheMarksKey.Handle();
  stores.mediaCacheTrusted = !FullCheckRequested();
  return stores;
}

uint64_t ParseRateLimit(const char* text) {
  if (!text || *text < '0' || *text > '9') return 0;
  uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    if (value > (1ull << 40)) return 0;
    value = value * 10 + static_cast<uint64_t>(*text - '0');
  }
  int shift = 0;
  if (*text == 'k' || *text == 'K') shift = 10;
  else if (*text == 'm' || *text == 'M') shift = 20;
  else if (*text == 'g' || *text == 'G') shift = 30;
  if (shift) ++text;
  if (*text != '\0' || value > (1ull << 40)) return 0;
  return value << shift;
}

uint64_t RateLimitRequested() { return ParseRateLimit(std::getenv(kLimitRateVariable)); }

void OpenOptions() {
  if (!optionsKey.Open(platform::kHkeyCurrentUser, kOptionsKeyPath, platform::kKeyAllAccess)) {
    optionsKey.Create(platform::kHkeyCurrentUser, kOptionsKeyPath, platform::kKeyAllAccess);
  }
  // A store that could not be read was made anew, or cannot be used: said once.
  const std::string notice = platform::Reg().TakeNotice();
  if (!notice.empty()) LogLine("options: " + notice);
  if (!optionsKey.Handle()) return;
  if (!invalidMarksKey.Open(optionsKey.Handle(), kInvalidMarksKeyName, kMarksKeyAccess)) {
    invalidMarksKey.Create(optionsKey.Handle(), kInvalidMarksKeyName, kMarksKeyAccess);
  }
  if (!cacheMarksKey.Open(optionsKey.Handle(), kCacheMarksKeyName, kMarksKeyAccess)) {
    cacheMarksKey.Create(optionsKey.Handle(), kCacheMarksKeyName, kMarksKeyAccess);
  }
  uint32_t directStart = 0;
  if (optionsKey.ReadDword(kDirectStartValue, &directStart)) {
    Status().directStart = directStart != 0;
  }
}

namespace {

// A value of the accepted serials' key: known when it is there, with its
// serial when that reads as a decimal number.
AcceptedSerial ReadSerialValue(RegistryKey& serials, const std::string& name) {
  AcceptedSerial accepted;
  std::string text;
  if (name.empty() || !serials.ReadString(name, &text)) return accepted;
  accepted.known = true;
  if (!text.empty() && text.back() == '\0') text.pop_back();
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (!text.empty() && text[0] >= '0' && text[0] <= '9' && end && *end == '\0') accepted.serial = value;
  return accepted;
}

// The value's name for the installation: what the folder is, not the path it
// was reached by; empty when the folder cannot be reached.
std::string SerialValueName(const std::string& installDir) {
  std::string identity;
  return platform::FolderIdentity(installDir, &identity) ? identity : std::string();
}

}  // namespace

AcceptedSerial ReadAcceptedSerial(const std::string& installDir) {
  AcceptedSerial stored;
  RegistryKey serials;
  if (optionsKey.Handle() && serials.Open(optionsKey.Handle(), kAcceptedSerialsKeyName, kMarksKeyAccess)) {
    // Also the value an earlier version stored under the folder's path.
    stored = HigherSerial(ReadSerialValue(serials, SerialValueName(installDir)), ReadSerialValue(serials, installDir));
  }
  return HigherSerial(stored, ReadInstallationSerial(installDir));
}

void StoreAcceptedSerial(const std::string& installDir, uint64_t serial) {
  if (!WriteInstallationSerial(installDir, serial)) LogLine("manifest: the installation's record cannot be written");
  RegistryKey serials;
  const std::string name = SerialValueName(installDir);
  if (name.empty() || !optionsKey.Handle() ||
      !serials.Create(optionsKey.Handle(), kAcceptedSerialsKeyName, kMarksKeyAccess)) {
    return;
  }
  serials.WriteString(name, std::to_string(serial), true);
}
