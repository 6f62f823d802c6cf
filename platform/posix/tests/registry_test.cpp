// The SQLite store against real database files in a temporary folder.
#include <cstdint>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <string>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Errors.h"
#include "platform/Registry.h"
#include "tests/support/TempDir.h"

namespace platform {
namespace {

// Rights to read and set values but not to create subkeys; the access test expects this mask to be
// refused CreateKey, and the concurrent writers use it.
constexpr uint32_t kQuerySet = kKeyQueryValue | kKeySetValue;

// The outcome of one QueryValue call: its error code, the stored type and the stored bytes.
struct Value {
  uint32_t error;
  uint32_t type;
  std::vector<uint8_t> data;
};

Value Query(Registry& registry, RegKey key, const std::string& name) {
  // The type starts as kRegNone and the data as empty; QueryValue then fills in all three fields.
  Value value{0, kRegNone, {}};
  value.error = registry.QueryValue(key, name, &value.type, &value.data);
  return value;
}

// Copies every char, embedded NULs included, so std::string("abc\0", 4) gives four bytes and "abc"
// gives three.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

uint32_t SetText(Registry& registry, RegKey key, const std::string& name, const std::string& bytes) {
  // Passes the string's own length, so no terminator is added: "abc" is stored as three bytes and
  // "" as zero.
  return registry.SetValue(key, name, kRegSz, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

std::vector<std::string> ValueNames(Registry& registry, RegKey key) {
  std::vector<std::string> names;
  std::string name;
  // Indexes run from 0 and stop at the first result other than success; the name list's size
  // doubles as the next index.
  while (registry.EnumValue(key, static_cast<uint32_t>(names.size()), &name) == kErrorSuccess) {
    names.push_back(name);
  }
  // Asks once more at the index where the loop stopped, so a loop ended by any error other than
  // kErrorNoMoreItems fails the test.
  EXPECT_EQ(registry.EnumValue(key, static_cast<uint32_t>(names.size()), &name), kErrorNoMoreItems);
  return names;
}

uint32_t ModeOf(const std::string& path) {
  struct stat info {};
  // Keeps the permission bits together with setuid, setgid and sticky; a failed stat gives
  // 0xFFFFFFFF, which no expected mode can equal.
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0xFFFFFFFF;
}

// Members start in declaration order: the temporary folder, then a store path inside its
// not-yet-made "store" subfolder, then the store opened on that path.
class RegistryTest : public ::testing::Test {
 protected:
  testsupport::TempDir temp;
  std::string path = temp / "store/registry.db";
  std::unique_ptr<Registry> registry = OpenSqliteRegistry(path);

  // Creates or opens a key with full rights under the current-user root by default; the subkey
  // name is added to the failure message.
  RegKey Create(const std::string& subKey, uint32_t access = kKeyAllAccess, RegKey parent = kHkeyCurrentUser) {
    RegKey key = 0;
    EXPECT_EQ(registry->CreateKey(parent, subKey, access, &key), kErrorSuccess) << subKey;
    return key;
  }
};

TEST_F(RegistryTest, ValuesKeepTheirTypeAndExactBytes) {
  RegKey key = Create("Software\\Test");
  const uint8_t dword[4] = {0x78, 0x56, 0x34, 0x12};
  ASSERT_EQ(registry->SetValue(key, "Number", kRegDword, dword, 4), kErrorSuccess);
  ASSERT_EQ(SetText(*registry, key, "Bare", "abc"), kErrorSuccess);
  ASSERT_EQ(SetText(*registry, key, "Terminated", std::string("abc\0", 4)), kErrorSuccess);
  ASSERT_EQ(SetText(*registry, key, "Empty", ""), kErrorSuccess);
  // The store does not judge lengths: that is the reader's business.
  ASSERT_EQ(registry->SetValue(key, "Short", kRegDword, dword, 2), kErrorSuccess);

  struct {
    const char* name;
    uint32_t type;
    std::vector<uint8_t> data;
  } expected[] = {
      {"Number", kRegDword, {0x78, 0x56, 0x34, 0x12}},
      {"Bare", kRegSz, Bytes("abc")},
      {"Terminated", kRegSz, Bytes(std::string("abc\0", 4))},
      {"Empty", kRegSz, {}},
      {"Short", kRegDword, {0x78, 0x56}},
  };
  // Each value is read back by name, and its error, type and bytes are all compared, so a lost
  // terminator or a changed type is caught.
  for (const auto& want : expected) {
    Value got = Query(*registry, key, want.name);
    EXPECT_EQ(got.error, kErrorSuccess) << want.name;
    EXPECT_EQ(got.type, want.type) << want.name;
    EXPECT_EQ(got.data, want.data) << want.name;
  }
  // Reading a name that was never set gives kErrorFileNotFound.
  EXPECT_EQ(Query(*registry, key, "Missing").error, kErrorFileNotFound);

  // Replacing a value replaces its type too.
  ASSERT_EQ(SetText(*registry, key, "Number", "7"), kErrorSuccess);
  Value replaced = Query(*registry, key, "Number");
  EXPECT_EQ(replaced.type, kRegSz);
  EXPECT_EQ(replaced.data, Bytes("7"));
}

TEST_F(RegistryTest, KeysFormATreeMatchedWithoutRegardToCase) {
  RegKey deep = Create("Software\\Vendor\\Product");
  ASSERT_EQ(SetText(*registry, deep, "Name", "deep"), kErrorSuccess);

  // Every key above was created, and each level opens in any letter case.
  for (const char* path : {"Software", "software\\VENDOR", "SOFTWARE\\vendor\\pRoDuCt"}) {
    RegKey key = 0;
    EXPECT_EQ(registry->OpenKey(kHkeyCurrentUser, path, kKeyQueryValue, &key), kErrorSuccess) << path;
    // A successful open returns a nonzero handle.
    EXPECT_NE(key, 0u);
  }
  RegKey vendor = 0;
  // Opened with full rights so this handle can serve as the parent for the Create calls below.
  ASSERT_EQ(registry->OpenKey(kHkeyCurrentUser, "software\\vendor", kKeyAllAccess, &vendor), kErrorSuccess);
  RegKey product = 0;
  ASSERT_EQ(registry->OpenKey(vendor, "PRODUCT", kKeyQueryValue, &product), kErrorSuccess);
  // Value names match without regard to case too: "name" finds the value stored as "Name".
  EXPECT_EQ(Query(*registry, product, "name").data, Bytes("deep"));
  // Creating an existing key opens it; a sibling is a key of its own.
  EXPECT_EQ(Query(*registry, Create("Product", kKeyAllAccess, vendor), "Name").data, Bytes("deep"));
  EXPECT_EQ(Query(*registry, Create("Other", kKeyAllAccess, vendor), "Name").error, kErrorFileNotFound);

  // Set to a nonzero value first, so the check below shows that a failed open writes 0.
  RegKey missing = 123;
  EXPECT_EQ(registry->OpenKey(vendor, "Absent", kKeyAllAccess, &missing), kErrorFileNotFound);
  EXPECT_EQ(missing, 0u);
  // Child keys are not values.
  EXPECT_TRUE(ValueNames(*registry, vendor).empty());
}

TEST_F(RegistryTest, EnumerationIsInNameOrderAndFollowsDeletion) {
  RegKey key = Create("Marks");
  // Set in an order that is neither sorted nor sorted by byte value.
  for (const char* name : {"b.vek", "C.vek", "a.vek", "B.VEK"}) {
    ASSERT_EQ(SetText(*registry, key, name, "x"), kErrorSuccess);
  }
  // "B.VEK" named the existing "b.vek": one value, which keeps its first name.
  EXPECT_EQ(ValueNames(*registry, key), (std::vector<std::string>{"a.vek", "b.vek", "C.vek"}));

  // Deletion matches names without regard to case; the second delete of the same value then finds
  // nothing.
  EXPECT_EQ(registry->DeleteValue(key, "B.Vek"), kErrorSuccess);
  EXPECT_EQ(registry->DeleteValue(key, "b.vek"), kErrorFileNotFound);
  EXPECT_EQ(Query(*registry, key, "b.vek").error, kErrorFileNotFound);
  EXPECT_EQ(ValueNames(*registry, key), (std::vector<std::string>{"a.vek", "C.vek"}));
}

TEST_F(RegistryTest, HandlesCarryTheirAccessRights) {
  Create("Rights");
  auto open = [&](uint32_t access) {
    RegKey key = 0;
    EXPECT_EQ(registry->OpenKey(kHkeyCurrentUser, "Rights", access, &key), kErrorSuccess);
    return key;
  };
  RegKey query = open(kKeyQueryValue);
  RegKey set = open(kKeySetValue);
  RegKey both = open(kQuerySet);
  RegKey all = open(kKeyAllAccess);
  RegKey closed = open(kKeyAllAccess);
  // Closing a handle twice fails the second time, and the closed handle is then refused
  // everywhere, like handle 0.
  ASSERT_EQ(registry->CloseKey(closed), kErrorSuccess);
  EXPECT_EQ(registry->CloseKey(closed), kErrorInvalidHandle);

  const uint8_t one[4] = {1, 0, 0, 0};
  struct {
    RegKey key;
    uint32_t read, write, createSubKey;
  } cases[] = {
      {query, kErrorSuccess, kErrorAccessDenied, kErrorAccessDenied},
      {set, kErrorAccessDenied, kErrorSuccess, kErrorAccessDenied},
      {both, kErrorSuccess, kErrorSuccess, kErrorAccessDenied},
      {all, kErrorSuccess, kErrorSuccess, kErrorSuccess},
      {closed, kErrorInvalidHandle, kErrorInvalidHandle, kErrorInvalidHandle},
      {0, kErrorInvalidHandle, kErrorInvalidHandle, kErrorInvalidHandle},
  };
  // A missing value or the end of the enumeration still means the call was let in.
  auto admitted = [](uint32_t error) {
    // Maps "not found" and "no more items" to success, so only a refusal (access denied or invalid
    // handle) is compared against the table.
    return error == kErrorFileNotFound || error == kErrorNoMoreItems ? kErrorSuccess : error;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(registry->SetValue(c.key, "Value", kRegDword, one, 4), c.write);
    // DeleteValue needs the set-value right, just as SetValue does.
    EXPECT_EQ(admitted(registry->DeleteValue(c.key, "Absent")), c.write);
    EXPECT_EQ(admitted(Query(*registry, c.key, "Absent").error), c.read);
    std::string name;
    // Index 1000 lies past any value here, so a permitted call ends in kErrorNoMoreItems.
    EXPECT_EQ(admitted(registry->EnumValue(c.key, 1000, &name)), c.read);
    RegKey child = 0;
    // Creating a subkey needs more than query and set rights combined; only the full-access handle
    // may do it.
    EXPECT_EQ(registry->CreateKey(c.key, "Child", kKeyAllAccess, &child), c.createSubKey);
  }
}

TEST_F(RegistryTest, ValuesSurviveReopeningAndFlushReachesTheDatabaseFile) {
  RegKey key = Create("Software\\Durable");
  const uint8_t dword[4] = {5, 0, 0, 0};
  ASSERT_EQ(registry->SetValue(key, "Flushed", kRegDword, dword, 4), kErrorSuccess);
  // The flush must come before the copy below, so that the value is already in the main database
  // file.
  ASSERT_EQ(registry->FlushKey(key), kErrorSuccess);

  // After the flush the database file holds the value on its own, without the
  // write-ahead log beside it.
  std::string copy = temp / "copy.db";
  // Only the main file is copied; the -wal and -shm files beside it are left behind.
  std::filesystem::copy_file(path, copy);
  auto copied = OpenSqliteRegistry(copy);
  RegKey copiedKey = 0;
  ASSERT_EQ(copied->OpenKey(kHkeyCurrentUser, "software\\durable", kKeyQueryValue, &copiedKey), kErrorSuccess);
  EXPECT_EQ(Query(*copied, copiedKey, "Flushed").data, std::vector<uint8_t>(dword, dword + 4));

  // Unflushed values are kept across a reopening of the store too.
  ASSERT_EQ(SetText(*registry, key, "Unflushed", "later"), kErrorSuccess);
  // Destroys the store before a new one is opened on the same file.
  registry.reset();
  registry = OpenSqliteRegistry(path);
  RegKey reopened = 0;
  ASSERT_EQ(registry->OpenKey(kHkeyCurrentUser, "Software\\Durable", kKeyQueryValue, &reopened), kErrorSuccess);
  // Sorted by name, so "Flushed" comes before "Unflushed".
  EXPECT_EQ(ValueNames(*registry, reopened), (std::vector<std::string>{"Flushed", "Unflushed"}));
}

TEST_F(RegistryTest, ConcurrentWritersOnOneStoreAndAcrossStoresLoseNothing) {
  RegKey key = Create("Concurrent", kQuerySet);
  // A second store on the same file stands for another process.
  auto other = OpenSqliteRegistry(path);
  RegKey otherKey = 0;
  ASSERT_EQ(other->OpenKey(kHkeyCurrentUser, "concurrent", kQuerySet, &otherKey), kErrorSuccess);

  constexpr int kThreads = 8;
  constexpr int kValuesEach = 100;
  std::vector<uint32_t> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Odd-numbered threads write through the second store and even-numbered ones through the
      // first, four threads each.
      Registry& store = t % 2 ? *other : *registry;
      RegKey handle = t % 2 ? otherKey : key;
      for (int i = 0; i < kValuesEach; ++i) {
        std::string name = "t" + std::to_string(t) + "v" + std::to_string(i);
        if (SetText(store, handle, name, name) != kErrorSuccess) ++failures[t];
        // Flushes at i = 0, 25, 50 and 75, four times per thread, in between other threads'
        // writes.
        if (i % 25 == 0 && store.FlushKey(handle) != kErrorSuccess) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Each thread counts its failures in its own slot, so the threads never write the same counter.
  EXPECT_EQ(failures, std::vector<uint32_t>(kThreads, 0));

  // 8 threads times 100 values makes 800 distinct names, all readable through the first store.
  EXPECT_EQ(ValueNames(*registry, key).size(), size_t{kThreads * kValuesEach});
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kValuesEach; ++i) {
      std::string name = "t" + std::to_string(t) + "v" + std::to_string(i);
      // ASSERT stops at the first wrong value instead of reporting up to 800 failures.
      ASSERT_EQ(Query(*registry, key, name).data, Bytes(name));
    }
  }
}

TEST_F(RegistryTest, DatabaseIsPrivateToTheUser) {
  RegKey key = Create("Private");
  // A write comes first, so the folder, the database file and its -wal file exist when their modes
  // are checked.
  ASSERT_EQ(SetText(*registry, key, "Value", "secret"), kErrorSuccess);
  EXPECT_EQ(ModeOf(temp / "store"), 0700u);
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(path + "-wal"), 0600u);
}

TEST_F(RegistryTest, UnusableStoreFailsEveryCall) {
  ASSERT_TRUE(testsupport::WriteFile(temp / "file", "not a folder"));
  // The parent "file" is a regular file, so the store's folder can never be made below it.
  auto broken = OpenSqliteRegistry(temp / "file/registry.db");
  RegKey key = 0;
  EXPECT_NE(broken->CreateKey(kHkeyCurrentUser, "Software", kKeyAllAccess, &key), kErrorSuccess);
  // The failed CreateKey leaves the handle at 0.
  EXPECT_EQ(key, 0u);
  // The current-user root is used directly as the key, since no subkey could be made.
  EXPECT_NE(SetText(*broken, kHkeyCurrentUser, "Value", "x"), kErrorSuccess);
  EXPECT_NE(Query(*broken, kHkeyCurrentUser, "Value").error, kErrorSuccess);
}

// A store file that cannot be read (overwritten, cut short inside) is set
// aside and made anew, and said so once; an unusable store says so too.
TEST_F(RegistryTest, ADamagedStoreIsSetAsideAndMadeAnew) {
  RegKey key = Create("Kept");
  ASSERT_EQ(SetText(*registry, key, "Value", "before"), kErrorSuccess);
  // Flushed so the bytes read from the main file hold the stored data.
  ASSERT_EQ(registry->FlushKey(key), kErrorSuccess);
  registry.reset();
  const std::string intact = testsupport::ReadFile(path);
  // The file must be longer than 4096 bytes.
  ASSERT_GT(intact.size(), 4096u);
  const struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"garbage", std::string(10000, 'g')},
      {"pages damaged behind an intact head", intact.substr(0, 100) + std::string(intact.size() - 100, '\xA5')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes leftovers from the previous case, so each reopen meets only the bytes written below.
    for (const char* companion : {"-wal", "-shm", ".damaged"}) std::filesystem::remove(path + companion);
    ASSERT_TRUE(testsupport::WriteFile(path, c.bytes));
    auto reopened = OpenSqliteRegistry(path);
    const std::string notice = reopened->TakeNotice();
    EXPECT_NE(notice.find("could not be read and was made anew"), std::string::npos) << notice;
    EXPECT_NE(notice.find(path + ".damaged"), std::string::npos) << notice;
    // The notice is given once: a second TakeNotice returns empty.
    EXPECT_EQ(reopened->TakeNotice(), "");
    // The set-aside file holds the damaged bytes unchanged.
    EXPECT_TRUE(testsupport::ReadFile(path + ".damaged") == c.bytes);
    RegKey fresh = 0;
    // The new store is fully usable: a key can be created and a value written and read back.
    ASSERT_EQ(reopened->CreateKey(kHkeyCurrentUser, "Software", kKeyAllAccess, &fresh), kErrorSuccess);
    EXPECT_EQ(SetText(*reopened, fresh, "Value", "after"), kErrorSuccess);
    EXPECT_EQ(Query(*reopened, fresh, "Value").data, Bytes("after"));
  }
  // An intact store says nothing.
  EXPECT_EQ(OpenSqliteRegistry(path)->TakeNotice(), "");
  ASSERT_TRUE(testsupport::WriteFile(temp / "file", "not a folder"));
  EXPECT_NE(OpenSqliteRegistry(temp / "file/registry.db")->TakeNotice().find("cannot be used"), std::string::npos);
}

TEST(RegistryStoreTest, ScopedRegistryInstallsAndRestores) {
  testsupport::TempDir temp;
  auto outer = OpenSqliteRegistry(temp / "outer.db");
  auto inner = OpenSqliteRegistry(temp / "inner.db");
  ScopedRegistry useOuter(*outer);
  // Reg() returns whichever store the innermost live ScopedRegistry installed.
  EXPECT_EQ(&Reg(), outer.get());
  {
    ScopedRegistry useInner(*inner);
    EXPECT_EQ(&Reg(), inner.get());
  }
  // When the inner scope ends, the outer store is installed again.
  EXPECT_EQ(&Reg(), outer.get());
}

TEST(RegistryStoreTest, DefaultPathFollowsTheConfigurationFolder) {
  // Records a variable's value, or its absence, so it can be put back after the test.
  auto saved = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  auto restore = [](const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  };
  // HOME is fixed so the expected fallback paths are known.
  std::optional<std::string> home = saved("HOME"), xdg = saved("XDG_CONFIG_HOME");
  setenv("HOME", "/home/player", 1);
  struct {
    const char* xdg;
    const char* expected;
  } cases[] = {
      {"/cfg", "/cfg/ostrend/registry.db"},
      {nullptr, "/home/player/.config/ostrend/registry.db"},
      {"", "/home/player/.config/ostrend/registry.db"},
      {"relative", "/home/player/.config/ostrend/registry.db"},
  };
  for (const auto& c : cases) {
    if (c.xdg) {
      setenv("XDG_CONFIG_HOME", c.xdg, 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_EQ(DefaultRegistryPath(), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
  // The checks above use EXPECT, which never returns early, so the environment is always restored.
  restore("HOME", home);
  restore("XDG_CONFIG_HOME", xdg);
}

}  // namespace
}  // namespace platform
