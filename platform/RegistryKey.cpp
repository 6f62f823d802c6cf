/*
 * Wraps one key of the store in force so that callers read and write numbers and text without
 * error codes, each failure giving false. Open or Create must hold a key before any read, write or
 * delete; Close gives it back and zeroes the field, so the same object can open a key again. Every
 * call goes through Reg() anew, so a ScopedRegistry a test installs reaches each call made while
 * it lives.
 */
#include "platform/RegistryKey.h"

#include <vector>

#include "platform/Errors.h"

using platform::Reg;

bool RegistryKey::Open(platform::RegKey parent, const std::string& subKey, uint32_t access) {
  // Refusing while a key is held keeps the open one from being lost unclosed; an empty subKey is
  // refused before the store is asked.
  if (key || subKey.empty()) return false;
  platform::RegKey opened = 0;
  if (Reg().OpenKey(parent, subKey, access, &opened) != platform::kErrorSuccess) return false;
  // Set only after success, so a failed open leaves the object closed.
  key = opened;
  return true;
}

bool RegistryKey::Create(platform::RegKey parent, const std::string& subKey, uint32_t access) {
  if (key || subKey.empty()) return false;
  platform::RegKey created = 0;
  if (Reg().CreateKey(parent, subKey, access, &created) != platform::kErrorSuccess) return false;
  key = created;
  return true;
}

void RegistryKey::Close() {
  if (!key) return;
  Reg().CloseKey(key);
  key = 0;
}

bool RegistryKey::ReadDword(const std::string& name, uint32_t* number) {
  *number = 0;
  if (!key || name.empty()) return false;
  uint32_t type = platform::kRegNone;
  std::vector<uint8_t> data;
  if (Reg().QueryValue(key, name, &type, &data) != platform::kErrorSuccess) return false;
  // Exactly 4 bytes, read low byte first: 01 02 00 00 gives 0x0201, which is 513.
  if (type != platform::kRegDword || data.size() != 4) return false;
  *number = uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
            uint32_t{data[3]} << 24;
  return true;
}

bool RegistryKey::ReadString(const std::string& name, std::string* text) {
  text->clear();
  if (!key || name.empty()) return false;
  uint32_t type = platform::kRegNone;
  std::vector<uint8_t> data;
  if (Reg().QueryValue(key, name, &type, &data) != platform::kErrorSuccess) return false;
  if (type != platform::kRegSz) return false;
  text->assign(data.begin(), data.end());
  return true;
}

bool RegistryKey::WriteString(const std::string& name, const std::string& text, bool flush) {
  if (!key || name.empty()) return false;
  // c_str() supplies the terminating NUL.
  if (Reg().SetValue(key, name, platform::kRegSz, text.c_str(), static_cast<uint32_t>(text.size() + 1)) !=
      platform::kErrorSuccess) {
    return false;
  }
  if (flush) Reg().FlushKey(key);
  return true;
}

bool RegistryKey::WriteDword(const std::string& name, uint32_t number, bool flush) {
  if (!key || name.empty()) return false;
  // The same low-byte-first order ReadDword reads, so 513 is stored as 01 02 00 00 and reads back
  // unchanged.
  const uint8_t bytes[4] = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                            static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
  if (Reg().SetValue(key, name, platform::kRegDword, bytes, sizeof bytes) != platform::kErrorSuccess) {
    return false;
  }
  if (flush) Reg().FlushKey(key);
  return true;
}

bool RegistryKey::DeleteValue(const std::string& name) {
  if (!key || name.empty()) return false;
  return Reg().DeleteValue(key, name) == platform::kErrorSuccess;
}
