// One key of the per-user store, held open by its owner. Every operation but
// Close reports failure as false and reports no error text: a caller treats a
// failed read as a value that is not stored. A closed instance makes every read
// fail and every write do nothing.
#pragma once
#include <cstdint>
#include <string>

#include "platform/Registry.h"

class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() { Close(); }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Opens the existing key subKey below parent. False, without a change, when a
  // key is already held or subKey is empty; on failure no key is held.
  bool Open(platform::RegKey parent, const std::string& subKey, uint32_t access);
  // As Open, but creates the key (and any missing key above it) when absent.
  bool Create(platform::RegKey parent, const std::string& subKey, uint32_t access);
  void Close();

  // *number is 0 unless the value exists as a REG_DWORD of exactly 4 bytes.
  bool ReadDword(const std::string& name, uint32_t* number);
  // *text holds the value's bytes as stored, terminating NUL included, so a
  // 32-character text reads back with size() 33. Only REG_SZ values are read; an
  // empty value gives true and an empty *text; any failure leaves *text empty.
  bool ReadString(const std::string& name, std::string* text);
  // Stores text's characters as REG_SZ, terminated by one NUL added here. With
  // flush, a stored value is made durable (the flush's own outcome is not reported).
  bool WriteString(const std::string& name, const std::string& text, bool flush);
  bool WriteDword(const std::string& name, uint32_t number, bool flush);
  bool DeleteValue(const std::string& name);

  // The held key (0 when closed), for calls this class does not offer.
  platform::RegKey Handle() const { return key; }

 private:
  platform::RegKey key = 0;
};
