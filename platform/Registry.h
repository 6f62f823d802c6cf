// The per-user store ("HKEY_CURRENT_USER") with the semantics of the Windows
// registry: keys and subkeys ("\" between names, matched without regard
// to letter case), typed values (REG_DWORD, REG_SZ), enumeration, deletion, and a
// flush that is a durable commit. Safe for several threads at once. Calls return
// an error code (kErrorSuccess on success), as the Windows registry calls do.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

using RegKey = uint64_t;  // 0: no key
inline constexpr RegKey kHkeyCurrentUser = 0x80000001u;

inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegDword = 4;

inline constexpr uint32_t kKeyQueryValue = 0x1;
inline constexpr uint32_t kKeySetValue = 0x2;
inline constexpr uint32_t kKeyAllAccess = 0xF003F;

class Registry {
 public:
  virtual ~Registry() = default;
  // Opens an existing key below parent. kErrorFileNotFound when it does not exist.
  virtual uint32_t OpenKey(RegKey parent, const std::string& subKey, uint32_t access, RegKey* key) = 0;
  // Opens the key, creating it and every missing key above it.
  virtual uint32_t CreateKey(RegKey parent, const std::string& subKey, uint32_t access, RegKey* key) = 0;
  virtual uint32_t CloseKey(RegKey key) = 0;
  // The value's type and bytes as stored (a REG_SZ holds its terminating NUL).
  virtual uint32_t QueryValue(RegKey key, const std::string& name, uint32_t* type,
                              std::vector<uint8_t>* data) = 0;
  virtual uint32_t SetValue(RegKey key, const std::string& name, uint32_t type,
                            const void* data, uint32_t size) = 0;
  virtual uint32_t DeleteValue(RegKey key, const std::string& name) = 0;
  // The name of the index-th value (in name order); kErrorNoMoreItems past the end.
  virtual uint32_t EnumValue(RegKey key, uint32_t index, std::string* name) = 0;
  // Makes every change so far durable.
  virtual uint32_t FlushKey(RegKey key) = 0;
  // What happened to the store when it was opened that its user should hear
  // of (it could not be read and was made anew, or it cannot be used), once;
  // empty when nothing did.
  virtual std::string TakeNotice() { return {}; }
};

// The user's own store: on Windows the registry's HKEY_CURRENT_USER; elsewhere
// the store on SQLite at DefaultRegistryPath(), opened on first use.
Registry& SystemRegistry();
// The store on SQLite in the given database file (created, with its folder,
// private to the user). A file that is not a readable store (damaged, or not a
// database at all) is moved aside to "<file>.damaged" and the store made anew
// (TakeNotice says so). Not on Windows, where the registry is real.
std::unique_ptr<Registry> OpenSqliteRegistry(const std::string& databasePath);
// ${XDG_CONFIG_HOME:-~/.config}/ostrend/registry.db
std::string DefaultRegistryPath();

// The store in force: the user's own store unless a test installed another.
Registry& Reg();
class ScopedRegistry {
 public:
  explicit ScopedRegistry(Registry& registry);
  ~ScopedRegistry();
  ScopedRegistry(const ScopedRegistry&) = delete;
  ScopedRegistry& operator=(const ScopedRegistry&) = delete;

 private:
  Registry* previous;
};

}  // namespace platform
