// The per-user store on Windows: the registry itself, under HKEY_CURRENT_USER.
// Names and REG_SZ text are UTF-8 here and UTF-16 in the registry; a REG_SZ
// keeps exactly the characters it was given, its terminating NUL included or
// not, as the narrow registry calls keep them.
#include <algorithm>
#include <map>

#include "platform/Errors.h"
#include "platform/Registry.h"
#include "platform/System.h"
#include "platform/ThreadSafety.h"
#include "platform/win32/Win32Text.h"

namespace platform {

namespace {

// The sentinel kHkeyCurrentUser maps to the predefined HKEY_CURRENT_USER. Any other RegKey is a
// handle value carried through uintptr_t, as FromHkey produced it.
HKEY ToHkey(RegKey key) {
  if (key == kHkeyCurrentUser) return HKEY_CURRENT_USER;
  return reinterpret_cast<HKEY>(static_cast<uintptr_t>(key));
}

// This is the inverse of ToHkey's second path. Keys from OpenKey and CreateKey are real handle
// values, so they never take the sentinel's branch.
RegKey FromHkey(HKEY key) { return static_cast<RegKey>(reinterpret_cast<uintptr_t>(key)); }

// Both text types go through the UTF-8/UTF-16 conversion in QueryValue and SetValue. REG_EXPAND_SZ
// text is passed on without expansion.
bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

class Win32Registry : public Registry {
 public:
  // *key is zeroed first, so a failed open leaves 0, which CloseKey refuses with
  // kErrorInvalidHandle. The system's LSTATUS is returned as the error.
  uint32_t OpenKey(RegKey parent, const std::string& subKey, uint32_t access, RegKey* key) override {
    *key = 0;
    HKEY opened = nullptr;
    const LSTATUS status = ::RegOpenKeyExW(ToHkey(parent), win32::Wide(subKey).c_str(), 0, access, &opened);
    if (status != ERROR_SUCCESS) return static_cast<uint32_t>(status);
    *key = FromHkey(opened);
    return kErrorSuccess;
  }

  // RegCreateKeyExW also opens a key that already exists. As in OpenKey, a failure leaves *key at
  // 0.
  uint32_t CreateKey(RegKey parent, const std::string& subKey, uint32_t access, RegKey* key) override {
    *key = 0;
    HKEY created = nullptr;
    const LSTATUS status = ::RegCreateKeyExW(ToHkey(parent), win32::Wide(subKey).c_str(), 0, nullptr, 0, access,
                                             nullptr, &created, nullptr);
    if (status != ERROR_SUCCESS) return static_cast<uint32_t>(status);
    *key = FromHkey(created);
    return kErrorSuccess;
  }

  // The cached enumeration list for key is dropped before closing. A later handle with the same
  // value therefore starts with a fresh list. The current-user sentinel is never closed.
  uint32_t CloseKey(RegKey key) override {
    {
      CMutexLock hold(lock);
      listed.erase(key);
    }
    if (key == kHkeyCurrentUser) return kErrorSuccess;
    if (key == 0) return kErrorInvalidHandle;
    return static_cast<uint32_t>(::RegCloseKey(ToHkey(key)));
  }

  uint32_t QueryValue(RegKey key, const std::string& name, uint32_t* type, std::vector<uint8_t>* data) override {
    const std::wstring wideName = win32::Wide(name);
    std::vector<uint8_t> raw(256);
    DWORD kind = REG_NONE;
    LSTATUS status;
    // The loop starts with 256 bytes and grows on ERROR_MORE_DATA to the reported size or double
    // the buffer, whichever is larger. For a 600-byte value the buffer becomes 600 (max(600, 512))
    // and the second call succeeds. Retrying also covers a value that grows between calls.
    for (;;) {
      DWORD size = static_cast<DWORD>(raw.size());
      status = ::RegQueryValueExW(ToHkey(key), wideName.c_str(), nullptr, &kind, raw.data(), &size);
      if (status == ERROR_MORE_DATA) {
        raw.resize(std::max<size_t>(size, raw.size() * 2));
        continue;
      }
      if (status == ERROR_SUCCESS) raw.resize(size);
      break;
    }
    if (status != ERROR_SUCCESS) return static_cast<uint32_t>(status);
    *type = kind;
    if (IsText(kind)) {
      std::wstring text(raw.size() / sizeof(wchar_t), L'\0');
      std::copy_n(raw.data(), text.size() * sizeof(wchar_t), reinterpret_cast<uint8_t*>(text.data()));
      const std::string narrow = win32::Narrow(text);
      data->assign(narrow.begin(), narrow.end());
    } else {
      *data = std::move(raw);
    }
    return kErrorSuccess;
  }

  uint32_t SetValue(RegKey key, const std::string& name, uint32_t type, const void* data, uint32_t size) override {
    const std::wstring wideName = win32::Wide(name);
    if (IsText(type)) {
      // Exactly size bytes are converted, not up to a NUL, so a NUL counted in size is stored. For
      // example, "caf\xC3\xA9\0" with size 6 becomes 5 units, that is 10 bytes.
      const std::wstring text = win32::Wide(std::string(static_cast<const char*>(data), size));
      return static_cast<uint32_t>(::RegSetValueExW(ToHkey(key), wideName.c_str(), 0, type,
                                                    reinterpret_cast<const BYTE*>(text.data()),
                                                    static_cast<DWORD>(text.size() * sizeof(wchar_t))));
    }
    return static_cast<uint32_t>(
        ::RegSetValueExW(ToHkey(key), wideName.c_str(), 0, type, static_cast<const BYTE*>(data), size));
  }

  uint32_t DeleteValue(RegKey key, const std::string& name) override {
    return static_cast<uint32_t>(::RegDeleteValueW(ToHkey(key), win32::Wide(name).c_str()));
  }

  // The registry enumerates in its own order; the contract is name order
  // (letters compared without regard to case). The names are listed once when
  // an enumeration starts at index 0 and that list answers the indexes after it.
  uint32_t EnumValue(RegKey key, uint32_t index, std::string* name) override {
    // The lock is held for the whole call, ListNames included, so enumerations of different keys
    // run one at a time.
    CMutexLock hold(lock);
    auto it = listed.find(key);
    // The list is rebuilt only at index 0 or when no list is cached. The indexes a caller walks
    // therefore see one stable snapshot. Values added later show up only after a restart at 0.
    if (index == 0 || it == listed.end()) {
      std::vector<std::string> names;
      if (const uint32_t error = ListNames(key, &names); error != kErrorSuccess) {
        // After a failed listing no list stays cached, so the next call lists again.
        listed.erase(key);
        return error;
      }
      it = listed.insert_or_assign(key, std::move(names)).first;
    }
    // The list is kept after the end; it goes away on CloseKey or is replaced at the next index 0.
    if (index >= it->second.size()) return kErrorNoMoreItems;
    *name = it->second[index];
    return kErrorSuccess;
  }

  uint32_t FlushKey(RegKey key) override { return static_cast<uint32_t>(::RegFlushKey(ToHkey(key))); }

 private:
  static uint32_t ListNames(RegKey key, std::vector<std::string>* names) {
    DWORD longest = 0;
    LSTATUS status = ::RegQueryInfoKeyW(ToHkey(key), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        &longest, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) return static_cast<uint32_t>(status);
    // RegQueryInfoKeyW reports the longest name in characters without its NUL, hence the + 1. A
    // name longer than that, added after the query, fails the listing with the system's error.
    std::wstring buffer(static_cast<size_t>(longest) + 1, L'\0');
    for (DWORD index = 0;; ++index) {
      DWORD length = static_cast<DWORD>(buffer.size());
      status = ::RegEnumValueW(ToHkey(key), index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_NO_MORE_ITEMS) break;
      if (status != ERROR_SUCCESS) return static_cast<uint32_t>(status);
      names->push_back(win32::Narrow(buffer.substr(0, length)));
    }
    // Names are sorted by ASCII-lowercased form, with ties broken bytewise. "Beta", "alpha",
    // "ALPHA" sort as "ALPHA", "alpha", "Beta".
    std::sort(names->begin(), names->end(), [](const std::string& a, const std::string& b) {
      const std::string foldedA = AsciiLower(a), foldedB = AsciiLower(b);
      return foldedA != foldedB ? foldedA < foldedB : a < b;
    });
    return kErrorSuccess;
  }

  CMutex lock;
  // Maps each key handle to its snapshot of sorted value names.
  std::map<RegKey, std::vector<std::string>> listed OSTREND_GUARDED_BY(lock);
};

}  // namespace

// One instance is created on the first call; the function-local static is initialised once, even
// across threads.
Registry& SystemRegistry() {
  // Never destroyed: the process-wide keys close their handles during static
  // destruction.
  static Registry* const user = new Win32Registry();
  return *user;
}

}  // namespace platform
