// The patcher's per-user options: one key with the direct-start preference and
// two subkeys of per-file marks. The three keys are closed until OpenOptions and
// then stay open until the process ends; when a key could not be opened, reads
// on it find nothing and writes on it fail quietly.
#pragma once
#include <cstdint>
#include <string>

#include "archive/Fingerprint.h"
#include "meta/Manifest.h"
#include "platform/Registry.h"
#include "platform/RegistryKey.h"

inline constexpr char kOptionsKeyPath[] = "Software\\OstrendINT\\US\\PatcherOption";
inline constexpr char kInvalidMarksKeyName[] = "MARK_INVALID";
inline constexpr char kCacheMarksKeyName[] = "MARK_AUX_CHECKED";
inline constexpr char kDirectStartValue[] = "IsDirectStart";
// Subkey of the options key: the highest release manifest serial accepted, one
// REG_SZ decimal value per installation, named by the installation folder's
// identity (platform::FolderIdentity), so that every path to the folder finds it.
inline constexpr char kAcceptedSerialsKeyName[] = "ACCEPTED_SERIAL";
// Query and set values: what the mark subkeys are opened with.
inline constexpr uint32_t kMarksKeyAccess = platform::kKeyQueryValue | platform::kKeySetValue;

// The options key below HKEY_CURRENT_USER ("IsDirectStart", REG_DWORD).
extern RegistryKey optionsKey;
// MARK_INVALID: REG_DWORD per archive file name; nonzero marks it damaged.
extern RegistryKey invalidMarksKey;
// MARK_AUX_CHECKED: REG_SZ fingerprint cache entry per media file name.
extern RegistryKey cacheMarksKey;

// Opens (or creates) the three keys and, when "IsDirectStart" is stored as a
// number, sets Status().directStart to 1 for nonzero and 0 for zero; otherwise
// directStart keeps the value the caller gave it.
void OpenOptions();
// The per-file stores the fingerprints use, once OpenOptions has opened them;
// when the environment asks for a full check (kFullCheckVariable set to "1"),
// the media fingerprint cache is not trusted for this run.
FingerprintStores PatchFingerprintStores();

// The highest manifest serial the installation in installDir has accepted:
// the higher of the per-user store's and the installation's own record
// (app/InstallationState.h), so that neither a damaged store nor a lost
// record lets an older release back in. Kept per installation folder, not per
// user: two installations of one user (another copy, a test server's client)
// follow their own releases, and one never locks the other out. A stored
// value that does not read as a number counts as accepted with serial 0, so
// the manifest stays required.
AcceptedSerial ReadAcceptedSerial(const std::string& installDir);
// Stores serial for installDir in both places, the store's value flushed.
void StoreAcceptedSerial(const std::string& installDir, uint64_t serial);

// Set to "1" by "ostrend-launch --verify": one run fingerprints every file.
inline constexpr char kFullCheckVariable[] = "OSTREND_VERIFY";
bool FullCheckRequested();

// Set by "ostrend-launch --limit-rate RATE": the download rate of all the
// run's transfers together, kept for the run ("2M", "500K", "1048576";
// binary units). 0 when unset or not a rate.
inline constexpr char kLimitRateVariable[] = "OSTREND_LIMIT_RATE";
uint64_t ParseRateLimit(const char* text);
uint64_t RateLimitRequested();
