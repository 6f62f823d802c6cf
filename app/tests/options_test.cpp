// RegistryKey and the option keys over a real store in a temporary folder.
#include <atomic>
#include <cstdint>
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "app/PatchOptions.h"
#include "app/PatchStatus.h"
#include "meta/Manifest.h"
#include "platform/Errors.h"
#include "platform/FileNames.h"
#include "platform/Registry.h"
#include "platform/RegistryKey.h"
#include "tests/support/TempDir.h"

namespace {

using platform::kHkeyCurrentUser;
using platform::kKeyAllAccess;

class OptionsTest : public ::testing::Test {
 protected:
  // The process-wide keys must not outlive the temporary store.
  void TearDown() override { CloseOptionKeys(); }
  static void CloseOptionKeys() {
    optionsKey.Close();
    invalidMarksKey.Close();
    cacheMarksKey.Close();
  }

  // A key of the temporary store opened without RegistryKey, to look behind it.
  platform::RegKey RawKey(const std::string& path) {
    platform::RegKey key = 0;
    store->CreateKey(kHkeyCurrentUser, path, kKeyAllAccess, &key);
    return key;
  }

  uint32_t RawType(platform::RegKey key, const std::string& name, std::vector<uint8_t>* data = nullptr) {
    uint32_t type = platform::kRegNone;
    std::vector<uint8_t> bytes;
    if (store->QueryValue(key, name, &type, &bytes) != platform::kErrorSuccess) return platform::kRegNone;
    if (data) *data = bytes;
    return type;
  }

  testsupport::TempDir temp;
  std::string path = temp / "registry.db";
  std::unique_ptr<platform::Registry> store = platform::OpenSqliteRegistry(path);
  platform::ScopedRegistry useStore{*store};
};

// A first run with no stored value keeps the directStart given before OpenOptions, and opens all
// three process-wide keys.
TEST_F(OptionsTest, FirstRunCreatesAllKeysAndKeepsDirectStartOn) {
  Status().directStart = true;
  OpenOptions();
  EXPECT_TRUE(Status().directStart.load());
  ASSERT_NE(optionsKey.Handle(), 0u);
  ASSERT_NE(invalidMarksKey.Handle(), 0u);
  ASSERT_NE(cacheMarksKey.Handle(), 0u);

  // Each key lives where the next run finds it, and the mark keys read and write.
  ASSERT_TRUE(optionsKey.WriteDword(kDirectStartValue, 1, false));
  // The invalid-marks key holds a number for each archive name; the cache-marks key holds text for
  // each cached media file.
  ASSERT_TRUE(invalidMarksKey.WriteDword("data.vek", 0, false));
  ASSERT_TRUE(cacheMarksKey.WriteString("movie.bik", "0123", false));
  // The raw reads below open each path directly, so they show where OpenOptions put the keys,
  // whatever RegistryKey does.
  std::string options = kOptionsKeyPath;
  EXPECT_EQ(RawType(RawKey(options), kDirectStartValue), platform::kRegDword);
  EXPECT_EQ(RawType(RawKey(options + "\\" + kInvalidMarksKeyName), "data.vek"), platform::kRegDword);
  EXPECT_EQ(RawType(RawKey(options + "\\" + kCacheMarksKeyName), "movie.bik"), platform::kRegSz);
}

// Only a four-byte number stored under kDirectStartValue decides directStart: 0 turns it off and
// any other number, such as 5, turns it on. Text or a two-byte number leaves the value set before
// OpenOptions. Each case runs with both starting values, so that "left alone" cannot be mistaken
// for a fixed false or true.
TEST_F(OptionsTest, StoredDirectStartDecidesOnlyWhenItIsANumber) {
  platform::RegKey options = RawKey(kOptionsKeyPath);
  const uint8_t zero[4] = {0, 0, 0, 0};
  const uint8_t five[4] = {5, 0, 0, 0};
  struct {
    const char* label;
    uint32_t type;
    std::vector<uint8_t> data;
    int expected;  // -1: the value given before OpenOptions, left alone
  } cases[] = {
      {"zero", platform::kRegDword, {zero, zero + 4}, 0},
      {"nonzero", platform::kRegDword, {five, five + 4}, 1},
      {"text", platform::kRegSz, {'1', 0}, -1},
      {"short number", platform::kRegDword, {1, 0}, -1},
  };
  for (const auto& c : cases) {
    for (const bool before : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (before ? ", set before" : ", clear before"));
      // Overwritten on each pass, so each OpenOptions sees only this case's stored value.
      ASSERT_EQ(store->SetValue(options, kDirectStartValue, c.type, c.data.data(),
                                static_cast<uint32_t>(c.data.size())),
                platform::kErrorSuccess);
      Status().directStart = before;
      OpenOptions();
      // For "text" with before == true, expected is -1, so true is expected; for "zero" it is
      // false whatever before was.
      EXPECT_EQ(Status().directStart.load(), c.expected < 0 ? before : c.expected == 1);
      EXPECT_NE(cacheMarksKey.Handle(), 0u);
      // Closes the keys so that the next OpenOptions starts from closed keys, as on a fresh run.
      CloseOptionKeys();
    }
  }
}

// ReadString gives back every stored byte, terminator included: 32 characters plus the NUL make
// 33.
TEST_F(OptionsTest, TextReadsBackWithItsTerminatingNul) {
  RegistryKey key;
  ASSERT_TRUE(key.Create(kHkeyCurrentUser, "Software\\Test", kKeyAllAccess));
  const std::string entry = "0000100000000000000000010000abcd";
  ASSERT_EQ(entry.size(), 32u);
  ASSERT_TRUE(key.WriteString("entry", entry, false));
  std::string text = "stale";
  ASSERT_TRUE(key.ReadString("entry", &text));
  EXPECT_EQ(text, entry + '\0');
  EXPECT_EQ(text.size(), 33u);

  // An empty text is stored as its NUL alone; a value of no bytes reads as "".
  ASSERT_TRUE(key.WriteString("blank", "", false));
  ASSERT_TRUE(key.ReadString("blank", &text));
  EXPECT_EQ(text, std::string(1, '\0'));
  // Written through the store rather than RegistryKey, to get a text value of zero bytes, which
  // WriteString never stores.
  ASSERT_EQ(store->SetValue(key.Handle(), "none", platform::kRegSz, "", 0), platform::kErrorSuccess);
  text = "stale";
  ASSERT_TRUE(key.ReadString("none", &text));
  EXPECT_EQ(text, "");
}

// ReadDword accepts only a number value of exactly four bytes; the number is stored little-endian.
TEST_F(OptionsTest, WrongTypeOrLengthReadsAsAbsent) {
  RegistryKey key;
  ASSERT_TRUE(key.Create(kHkeyCurrentUser, "Software\\Test", kKeyAllAccess));
  ASSERT_TRUE(key.WriteDword("number", 0x12345678, false));
  ASSERT_TRUE(key.WriteString("text", "12345678", false));
  const uint8_t eight[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(store->SetValue(key.Handle(), "long", platform::kRegDword, eight, 8), platform::kErrorSuccess);

  uint32_t number = 99;
  ASSERT_TRUE(key.ReadDword("number", &number));
  EXPECT_EQ(number, 0x12345678u);
  std::vector<uint8_t> bytes;
  EXPECT_EQ(RawType(key.Handle(), "number", &bytes), platform::kRegDword);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));

  // Text, an eight-byte number and a missing value all fail, and each sets the output to 0 rather
  // than leaving the 99.
  for (const char* name : {"text", "long", "missing"}) {
    number = 99;
    EXPECT_FALSE(key.ReadDword(name, &number)) << name;
    EXPECT_EQ(number, 0u) << name;
  }
  // A failed ReadString clears the output text rather than leaving "stale".
  std::string text = "stale";
  EXPECT_FALSE(key.ReadString("number", &text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(key.ReadString("missing", &text));
}

// Open and Create on an instance that already holds a key both fail without swapping the handle,
// so reads still reach the first key.
TEST_F(OptionsTest, OpenOrCreateOnAHeldKeyFailsAndKeepsIt) {
  RegistryKey first;
  ASSERT_TRUE(first.Create(kHkeyCurrentUser, "Software\\First", kKeyAllAccess));
  ASSERT_TRUE(first.WriteDword("which", 1, false));
  RegistryKey other;
  ASSERT_TRUE(other.Create(kHkeyCurrentUser, "Software\\Second", kKeyAllAccess));
  ASSERT_TRUE(other.WriteDword("which", 2, false));

  platform::RegKey held = first.Handle();
  EXPECT_FALSE(first.Open(kHkeyCurrentUser, "Software\\Second", kKeyAllAccess));
  EXPECT_FALSE(first.Create(kHkeyCurrentUser, "Software\\Third", kKeyAllAccess));
  EXPECT_EQ(first.Handle(), held);
  uint32_t which = 0;
  ASSERT_TRUE(first.ReadDword("which", &which));
  EXPECT_EQ(which, 1u);
  // The refused Create did not make the key either.
  platform::RegKey third = 0;
  EXPECT_EQ(store->OpenKey(kHkeyCurrentUser, "Software\\Third", kKeyAllAccess, &third),
            platform::kErrorFileNotFound);

  // A failed open leaves the instance closed; an empty path is refused.
  RegistryKey missing;
  EXPECT_FALSE(missing.Open(kHkeyCurrentUser, "Software\\Absent", kKeyAllAccess));
  EXPECT_EQ(missing.Handle(), 0u);
  EXPECT_FALSE(missing.Open(kHkeyCurrentUser, "", kKeyAllAccess));
  EXPECT_FALSE(missing.Create(kHkeyCurrentUser, "", kKeyAllAccess));
  EXPECT_EQ(missing.Handle(), 0u);
}

// An empty value name on an open key, or any name on a closed key, makes every read, write and
// delete fail. Reads still reset their outputs to 0 or "".
TEST_F(OptionsTest, EmptyNameOrClosedKeyMakesEveryCallFail) {
  RegistryKey open;
  ASSERT_TRUE(open.Create(kHkeyCurrentUser, "Software\\Test", kKeyAllAccess));
  ASSERT_TRUE(open.WriteDword("kept", 7, false));
  RegistryKey closed;
  ASSERT_TRUE(closed.Create(kHkeyCurrentUser, "Software\\Test", kKeyAllAccess));
  closed.Close();
  EXPECT_EQ(closed.Handle(), 0u);

  struct {
    RegistryKey* key;
    const char* name;
  } cases[] = {{&open, ""}, {&closed, "kept"}, {&closed, "fresh"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key == &open ? "open" : "closed") + " '" + c.name + "'");
    uint32_t number = 99;
    EXPECT_FALSE(c.key->ReadDword(c.name, &number));
    EXPECT_EQ(number, 0u);
    std::string text = "stale";
    EXPECT_FALSE(c.key->ReadString(c.name, &text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(c.key->WriteDword(c.name, 1, true));
    EXPECT_FALSE(c.key->WriteString(c.name, "x", true));
    EXPECT_FALSE(c.key->DeleteValue(c.name));
  }
  // Nothing was written or deleted.
  std::vector<uint8_t> kept;
  EXPECT_EQ(RawType(open.Handle(), "kept", &kept), platform::kRegDword);
  EXPECT_EQ(kept, (std::vector<uint8_t>{7, 0, 0, 0}));
  EXPECT_EQ(RawType(open.Handle(), "fresh"), platform::kRegNone);
  EXPECT_EQ(RawType(open.Handle(), ""), platform::kRegNone);
}

// A second delete of the same name fails, because the value is already gone; the other value
// stays.
TEST_F(OptionsTest, DeleteRemovesOnlyTheNamedValue) {
  RegistryKey key;
  ASSERT_TRUE(key.Create(kHkeyCurrentUser, "Software\\Test", kKeyAllAccess));
  ASSERT_TRUE(key.WriteDword("a.vek", 1, false));
  ASSERT_TRUE(key.WriteDword("b.vek", 1, false));
  EXPECT_TRUE(key.DeleteValue("a.vek"));
  EXPECT_FALSE(key.DeleteValue("a.vek"));
  uint32_t number = 0;
  EXPECT_FALSE(key.ReadDword("a.vek", &number));
  EXPECT_TRUE(key.ReadDword("b.vek", &number));
}

// The accepted serial is the higher of the store's (kept by what the folder
// is, so that any path to it finds it) and the folder's own record's; losing
// either, or damaging it, leaves the other.
TEST_F(OptionsTest, TheAcceptedSerialIsTheHigherOfTheStoresAndTheFoldersOwn) {
  // Opens optionsKey, under which the accepted-serials key is opened below.
  OpenOptions();
  ASSERT_TRUE(std::filesystem::create_directories(temp / "install"));
  // The alias is a second path to the same folder, so reading through it shows that the store's
  // value is found by the folder itself, not by the path text.
  std::filesystem::create_directory_symlink(temp / "install", temp / "alias");
  const std::string install = temp / "install/", alias = temp / "alias/";
  const std::string record = install + platform::kInstallationStateName;
  auto accepted = [](const std::string& folder) {
    const AcceptedSerial read = ReadAcceptedSerial(folder);
    return read.known ? std::to_string(read.serial) : std::string("none");
  };
  EXPECT_EQ(accepted(install), "none");
  StoreAcceptedSerial(install, 2000);
  EXPECT_EQ(accepted(install), "2000");
  EXPECT_TRUE(std::filesystem::exists(record));

  // Without the folder's record, the store alone, by the folder's identity.
  std::filesystem::remove(record);
  EXPECT_EQ(accepted(install), "2000");
  EXPECT_EQ(accepted(alias), "2000");
  // Without the store's value, the record alone.
  StoreAcceptedSerial(install, 3000);
  RegistryKey serials;
  ASSERT_TRUE(serials.Open(optionsKey.Handle(), kAcceptedSerialsKeyName, kMarksKeyAccess));
  std::string name;
  // The value's name is chosen by StoreAcceptedSerial, so the test takes it from the first entry
  // of the key.
  ASSERT_EQ(platform::Reg().EnumValue(serials.Handle(), 0, &name), platform::kErrorSuccess);
  ASSERT_TRUE(serials.DeleteValue(name));
  EXPECT_EQ(accepted(install), "3000");
  // The higher of the two, whichever holds it.
  ASSERT_TRUE(serials.WriteString(name, "5000", false));
  EXPECT_EQ(accepted(alias), "5000");
  // The record now holds 7000, higher than the store's 5000, so the record wins.
  ASSERT_TRUE(testsupport::WriteFile(record, "ostrend-patcher state 1\naccepted-serial 7000\n"));
  EXPECT_EQ(accepted(install), "7000");
  // A record that does not read still asks for a manifest; the store's value holds.
  ASSERT_TRUE(testsupport::WriteFile(record, "garbage"));
  EXPECT_EQ(accepted(install), "5000");
  ASSERT_TRUE(serials.DeleteValue(name));
  // With a damaged record and no store value, the serial is known and 0, unlike the "none" of a
  // folder with no record at all.
  EXPECT_EQ(accepted(install), "0");
  // A value an earlier version kept under the folder's path still counts.
  ASSERT_TRUE(serials.WriteString(install, "4000", false));
  EXPECT_EQ(accepted(install), "4000");
  // Another folder has accepted nothing.
  ASSERT_TRUE(std::filesystem::create_directories(temp / "other"));
  EXPECT_EQ(accepted(temp / "other/"), "none");
}

// The first write is not flushed and the second is; after the flushed one, the main database file
// alone must hold both.
TEST_F(OptionsTest, FlushedWritesReachTheDatabaseFile) {
  RegistryKey key;
  ASSERT_TRUE(key.Create(kHkeyCurrentUser, "Software\\Test", kKeyAllAccess));
  ASSERT_TRUE(key.WriteDword("number", 3, false));
  ASSERT_TRUE(key.WriteString("text", "abc", true));

  // The database file alone, without its write-ahead log, holds both writes.
  std::string copy = temp / "copy.db";
  std::filesystem::copy_file(path, copy);
  // The copy is opened as a separate store and made the current one, so that reader sees only what
  // reached the copied file.
  auto copied = platform::OpenSqliteRegistry(copy);
  platform::ScopedRegistry useCopy(*copied);
  RegistryKey reader;
  ASSERT_TRUE(reader.Open(kHkeyCurrentUser, "Software\\Test", platform::kKeyQueryValue));
  uint32_t number = 0;
  EXPECT_TRUE(reader.ReadDword("number", &number));
  EXPECT_EQ(number, 3u);
  std::string text;
  EXPECT_TRUE(reader.ReadString("text", &text));
  // The text reads back with its terminating NUL: "abc" and the NUL make four bytes.
  EXPECT_EQ(text, std::string("abc", 4));
  reader.Close();
}

}  // namespace

// A rate is a decimal whole number with at most one suffix, K or k, M or G, taken as binary
// multiples (500k is 512000 bytes). An empty text, a bare suffix, a longer suffix, a sign, a
// fraction or a number too large for 64 bits all give 0.
TEST(RateLimit, ParsedInBinaryUnitsOrRefused) {
  const struct {
    const char* text;
    uint64_t bytes;
  } cases[] = {{"2M", 2u << 20}, {"500K", 500u << 10}, {"500k", 500u << 10}, {"1G", 1ull << 30},
               {"1048576", 1048576}, {"", 0}, {"M", 0}, {"2MB", 0}, {"-2M", 0}, {"2.5M", 0},
               {"99999999999999999999", 0}};
  for (const auto& c : cases) EXPECT_EQ(ParseRateLimit(c.text), c.bytes) << c.text;
  // A null text gives 0 as well.
  EXPECT_EQ(ParseRateLimit(nullptr), 0u);
}
