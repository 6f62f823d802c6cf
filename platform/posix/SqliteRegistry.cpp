// The per-user store on SQLite.
//
// Tables: "reg_keys" (id, parent, name) with the root's children under parent 0,
// and "reg_values" (key, name, type, data) holding each value's type and bytes
// exactly as they were set. Key and value names are matched without regard to
// ASCII letter case and keep the letters they were created with.
//
// One connection per store, used under the store's lock, so no connection is
// ever used by two threads at once; other stores and processes on the same file
// meet the WAL's write lock and wait for it through the busy timeout. Commits run
// with synchronous=NORMAL (they survive a crash of the process); FlushKey
// checkpoints the WAL into the database file and syncs it (they survive a crash
// of the machine).
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <initializer_list>
#include <memory>
#include <pwd.h>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Errors.h"
#include "platform/Registry.h"
#include "platform/ThreadSafety.h"

namespace platform {
namespace {

// Not part of the contract's constants: needed on the parent to create keys.
constexpr uint32_t kKeyCreateSubKey = 0x4;
constexpr int kBusyTimeoutMs = 10000;
constexpr int kFlushAttempts = 100;
constexpr int kFlushRetryMs = 20;
constexpr int64_t kRootKeyId = 0;

uint32_t ErrorFromSqlite(int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return kErrorSuccess;
    case SQLITE_FULL:
      return kErrorDiskFull;
    case SQLITE_NOMEM:
      return kErrorNotEnoughMemory;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kErrorSharingViolation;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
      return kErrorAccessDenied;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return kErrorInvalidData;
    default:
      return kErrorGenFailure;
  }
}

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Resets a cached statement and its bindings when the use ends.
class StatementUse {
 public:
  explicit StatementUse(const Statement& statement) : statement(statement.get()) {}
  ~StatementUse() {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  sqlite3_stmt* operator->() const { return statement; }
  sqlite3_stmt* get() const { return statement; }

 private:
  sqlite3_stmt* statement;
};

void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The components of a "\"-separated key path; empty components are skipped.
std::vector<std::string> SplitKeyPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Creates every missing folder of path (not its last component) with mode 0700.
uint32_t CreateFoldersFor(const std::string& filePath) {
  size_t slash = filePath.find('/', 1);
  while (slash != std::string::npos) {
    std::string folder = filePath.substr(0, slash);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return ErrorFromErrno(errno);
    slash = filePath.find('/', slash + 1);
  }
  return kErrorSuccess;
}

class SqliteRegistry final : public Registry {
 public:
  explicit SqliteRegistry(const std::string& databasePath) {
    openError = Open(databasePath);
    if (openError == kErrorInvalidData) {
      // Not a store that can be read: kept aside for whoever wants to look,
      // and made anew, so that the program keeps its options from now on.
      db.reset();
      const std::string aside = databasePath + ".damaged";
      const bool kept = ::rename(databasePath.c_str(), aside.c_str()) == 0;
      for (const char* companion : {"-wal", "-shm"}) ::unlink((databasePath + companion).c_str());
      openError = Open(databasePath);
      notice = "the store " + databasePath + " could not be read and was made anew" +
               (kept ? "; the damaged file is kept as " + aside : "");
    }
    if (openError != kErrorSuccess) {
      notice += std::string(notice.empty() ? "" : "; ") + "the store " + databasePath +
                " cannot be used (error " + std::to_string(openError) + "): nothing is kept";
    }
  }

  uint32_t OpenKey(RegKey parent, const std::string& subKey, uint32_t access, RegKey* key) override {
    return Resolve(parent, subKey, access, false, key);
  }

  uint32_t CreateKey(RegKey parent, const std::string& subKey, uint32_t access, RegKey* key) override {
    return Resolve(parent, subKey, access, true, key);
  }

  uint32_t CloseKey(RegKey key) override {
    platform::CMutexLock hold(lock);
    if (key == kHkeyCurrentUser) return kErrorSuccess;
    return handles.erase(key) ? kErrorSuccess : kErrorInvalidHandle;
  }

  uint32_t QueryValue(RegKey key, const std::string& name, uint32_t* type,
                      std::vector<uint8_t>* data) override {
    platform::CMutexLock hold(lock);
    int64_t keyId = 0;
    if (uint32_t error = Access(key, kKeyQueryValue, &keyId)) return error;
    StatementUse use(selectValue);
    sqlite3_bind_int64(use.get(), 1, keyId);
    BindText(use.get(), 2, name);
    int rc = sqlite3_step(use.get());
    if (rc == SQLITE_DONE) return kErrorFileNotFound;
    if (rc != SQLITE_ROW) return ErrorFromSqlite(rc);
    if (type) *type = static_cast<uint32_t>(sqlite3_column_int64(use.get(), 0));
    if (data) {
      auto bytes = static_cast<const uint8_t*>(sqlite3_column_blob(use.get(), 1));
      int size = sqlite3_column_bytes(use.get(), 1);
      data->assign(bytes, bytes + (bytes ? size : 0));
    }
    return kErrorSuccess;
  }

  uint32_t SetValue(RegKey key, const std::string& name, uint32_t type, const void* data,
                    uint32_t size) override {
    if (!data && size) return kErrorInvalidParameter;
    platform::CMutexLock hold(lock);
    int64_t keyId = 0;
    if (uint32_t error = Access(key, kKeySetValue, &keyId)) return error;
    StatementUse use(upsertValue);
    sqlite3_bind_int64(use.get(), 1, keyId);
    BindText(use.get(), 2, name);
    sqlite3_bind_int64(use.get(), 3, type);
    // A zero-length blob, never NULL, for an empty value.
    sqlite3_bind_blob(use.get(), 4, size ? data : "", static_cast<int>(size), SQLITE_TRANSIENT);
    return ErrorFromSqlite(sqlite3_step(use.get()));
  }

  uint32_t DeleteValue(RegKey key, const std::string& name) override {
    platform::CMutexLock hold(lock);
    int64_t keyId = 0;
    if (uint32_t error = Access(key, kKeySetValue, &keyId)) return error;
    StatementUse use(deleteValue);
    sqlite3_bind_int64(use.get(), 1, keyId);
    BindText(use.get(), 2, name);
    int rc = sqlite3_step(use.get());
    if (rc != SQLITE_DONE) return ErrorFromSqlite(rc);
    return sqlite3_changes(db.get()) ? kErrorSuccess : kErrorFileNotFound;
  }

  uint32_t EnumValue(RegKey key, uint32_t index, std::string* name) override {
    platform::CMutexLock hold(lock);
    int64_t keyId = 0;
    if (uint32_t error = Access(key, kKeyQueryValue, &keyId)) return error;
    StatementUse use(enumValue);
    sqlite3_bind_int64(use.get(), 1, keyId);
    sqlite3_bind_int64(use.get(), 2, index);
    int rc = sqlite3_step(use.get());
    if (rc == SQLITE_DONE) return kErrorNoMoreItems;
    if (rc != SQLITE_ROW) return ErrorFromSqlite(rc);
    if (name) {
      auto text = reinterpret_cast<const char*>(sqlite3_column_text(use.get(), 0));
      name->assign(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(use.get(), 0)));
    }
    return kErrorSuccess;
  }

  std::string TakeNotice() override {
    platform::CMutexLock hold(lock);
    return std::exchange(notice, std::string());
  }

  uint32_t FlushKey(RegKey key) override {
    platform::CMutexLock hold(lock);
    if (uint32_t error = Access(key, 0, nullptr)) return error;
    // A checkpoint that meets another connection's checkpoint fails at once
    // (without the busy handler), so it is tried again for a while. Busy in
    // the end: another connection kept part of the WAL from being copied.
    int rc = SQLITE_BUSY;
    for (int attempt = 0; attempt < kFlushAttempts; ++attempt) {
      rc = sqlite3_wal_checkpoint_v2(db.get(), nullptr, SQLITE_CHECKPOINT_FULL, nullptr, nullptr);
      if ((rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED) break;
      sqlite3_sleep(kFlushRetryMs);
    }
    return ErrorFromSqlite(rc);
  }

 private:
  struct OpenedKey {
    int64_t id;
    uint32_t access;
  };

  uint32_t Open(const std::string& path) OSTREND_REQUIRES(lock) {
    if (uint32_t error = CreateFoldersFor(path)) return error;
    // Created here rather than by SQLite so that the file, and the WAL and shared
    // memory files that take its mode, are private from the start.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return ErrorFromErrno(errno);
    ::close(fd);
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    db.reset(raw);
    if (rc != SQLITE_OK) return ErrorFromSqlite(rc);
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    const char* setup =
        "PRAGMA journal_mode=WAL;"
        "PRAGMA synchronous=NORMAL;"
        "CREATE TABLE IF NOT EXISTS reg_keys("
        "  id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
        "  name TEXT NOT NULL COLLATE NOCASE, UNIQUE(parent, name));"
        "CREATE TABLE IF NOT EXISTS reg_values("
        "  key INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE,"
        "  type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, name)) WITHOUT ROWID;";
    rc = sqlite3_exec(db.get(), setup, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return ErrorFromSqlite(rc);
    // A file with a store's header can still be damaged within.
    bool intact = false;
    rc = sqlite3_exec(
        db.get(), "PRAGMA quick_check;",
        [](void* ok, int, char** values, char**) {
          *static_cast<bool*>(ok) = values[0] && std::strcmp(values[0], "ok") == 0;
          return 0;
        },
        &intact, nullptr);
    if (rc != SQLITE_OK) return ErrorFromSqlite(rc);
    if (!intact) return kErrorInvalidData;
    struct {
      Statement* statement;
      const char* sql;
    } statements[] = {
        {&selectChild, "SELECT id FROM reg_keys WHERE parent = ?1 AND name = ?2"},
        {&insertChild, "INSERT INTO reg_keys(parent, name) VALUES(?1, ?2)"},
        {&selectValue, "SELECT type, data FROM reg_values WHERE key = ?1 AND name = ?2"},
        {&upsertValue,
         "INSERT INTO reg_values(key, name, type, data) VALUES(?1, ?2, ?3, ?4)"
         " ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data"},
        {&deleteValue, "DELETE FROM reg_values WHERE key = ?1 AND name = ?2"},
        {&enumValue, "SELECT name FROM reg_values WHERE key = ?1 ORDER BY name LIMIT 1 OFFSET ?2"},
        {&begin, "BEGIN IMMEDIATE"},
        {&commit, "COMMIT"},
        {&rollback, "ROLLBACK"},
    };
    for (auto& [statement, sql] : statements) {
      sqlite3_stmt* prepared = nullptr;
      rc = sqlite3_prepare_v3(db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr);
      statement->reset(prepared);
      if (rc != SQLITE_OK) return ErrorFromSqlite(rc);
    }
    return kErrorSuccess;
  }

  // Looks up an open handle (caller holds lock); needs every bit of required.
  uint32_t Access(RegKey key, uint32_t required, int64_t* keyId) OSTREND_REQUIRES(lock) {
    if (openError) return openError;
    OpenedKey opened{kRootKeyId, kKeyAllAccess};
    if (key != kHkeyCurrentUser) {
      auto found = handles.find(key);
      if (found == handles.end()) return kErrorInvalidHandle;
      opened = found->second;
    }
    if ((opened.access & required) != required) return kErrorAccessDenied;
    if (keyId) *keyId = opened.id;
    return kErrorSuccess;
  }

  uint32_t Resolve(RegKey parent, const std::string& subKey, uint32_t access, bool create, RegKey* key) {
    if (!key) return kErrorInvalidParameter;
    *key = 0;
    platform::CMutexLock hold(lock);
    int64_t id = 0;
    if (uint32_t error = Access(parent, create ? kKeyCreateSubKey : 0, &id)) return error;
    // Creating several keys is one transaction: all of them or none.
    if (create) {
      if (uint32_t error = Step(begin)) return error;
    }
    uint32_t error = kErrorSuccess;
    for (const std::string& part : SplitKeyPath(subKey)) {
      if ((error = Child(id, part, create, &id))) break;
    }
    if (create && !error) error = Step(commit);
    if (create && error) Step(rollback);
    if (error) return error;
    RegKey handle = nextHandle++;
    if (handle == kHkeyCurrentUser) handle = nextHandle++;
    handles[handle] = OpenedKey{id, access};
    *key = handle;
    return kErrorSuccess;
  }

  // The id of parent's child name, inserted first when create is set.
  uint32_t Child(int64_t parent, const std::string& name, bool create, int64_t* id) OSTREND_REQUIRES(lock) {
    {
      StatementUse use(selectChild);
      sqlite3_bind_int64(use.get(), 1, parent);
      BindText(use.get(), 2, name);
      int rc = sqlite3_step(use.get());
      if (rc == SQLITE_ROW) {
        *id = sqlite3_column_int64(use.get(), 0);
        return kErrorSuccess;
      }
      if (rc != SQLITE_DONE) return ErrorFromSqlite(rc);
    }
    if (!create) return kErrorFileNotFound;
    StatementUse use(insertChild);
    sqlite3_bind_int64(use.get(), 1, parent);
    BindText(use.get(), 2, name);
    int rc = sqlite3_step(use.get());
    if (rc != SQLITE_DONE) return ErrorFromSqlite(rc);
    *id = sqlite3_last_insert_rowid(db.get());
    return kErrorSuccess;
  }

  uint32_t Step(const Statement& statement) {
    StatementUse use(statement);
    return ErrorFromSqlite(sqlite3_step(use.get()));
  }

  CMutex lock;
  uint32_t openError OSTREND_GUARDED_BY(lock) = kErrorSuccess;
  std::string notice OSTREND_GUARDED_BY(lock);  // for TakeNotice
  Database db OSTREND_GUARDED_BY(lock);
  // Declared after db so that they are finalized before it is closed.
  Statement selectChild OSTREND_GUARDED_BY(lock);
  Statement insertChild OSTREND_GUARDED_BY(lock);
  Statement selectValue OSTREND_GUARDED_BY(lock);
  Statement upsertValue OSTREND_GUARDED_BY(lock);
  Statement deleteValue OSTREND_GUARDED_BY(lock);
  Statement enumValue OSTREND_GUARDED_BY(lock);
  Statement begin OSTREND_GUARDED_BY(lock);
  Statement commit OSTREND_GUARDED_BY(lock);
  Statement rollback OSTREND_GUARDED_BY(lock);
  std::unordered_map<RegKey, OpenedKey> handles OSTREND_GUARDED_BY(lock);
  RegKey nextHandle OSTREND_GUARDED_BY(lock) = 0x100;
};

}  // namespace

std::unique_ptr<Registry> OpenSqliteRegistry(const std::string& databasePath) {
  // A store that could not be opened still exists: every call on it fails with
  // the error of the open, so the program runs on without its options.
  return std::make_unique<SqliteRegistry>(databasePath);
}

std::string DefaultRegistryPath() {
  std::string config;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') {
    config = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      const passwd* user = getpwuid(getuid());
      home = user ? user->pw_dir : "";
    }
    config = std::string(home) + "/.config";
  }
  return config + "/ostrend/registry.db";
}

Registry& SystemRegistry() {
  // Never destroyed: the process-wide keys close their handles during static
  // destruction, after a store held by a function-local static would be gone.
  static Registry* const user = OpenSqliteRegistry(DefaultRegistryPath()).release();
  return *user;
}

}  // namespace platform
