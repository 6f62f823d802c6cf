/*
 * Checks CSHA1 and the plain Sha1 functions against references. One reference is Crypto++'s
 * standard SHA-1. The other rebuilds the file-digest form by calling Crypto++'s compression
 * function on blocks whose words are loaded little-endian. The parameterised suite runs every test
 * on each block transform: SetUp selects a transform and TearDown restores the one that was active
 * before. Inputs are sized around the 64-byte block, the padding limit and the file-reading block
 * sizes, and are fed in uneven pieces so that updates cross block boundaries.
 */
#include <algorithm>
#include <cryptopp/config_int.h>
#include <cryptopp/sha.h>
#include <cstdint>
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "archive/Sha1.h"
#include "tests/support/TempDir.h"

namespace {

// Emits uppercase hex, high nibble first, with no separators.
std::string Hex(const uint8_t* bytes, size_t size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// Seeded mt19937, so a given size always produces the same bytes.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::string FileDigest(const std::string& data) {
  CSHA1 sha;
  sha.Update(data.data(), static_cast<uint32_t>(data.size()));
  sha.Final();
  std::string text;
  sha.Report(&text, CSHA1::ReportHex, true);
  return text;
}

// Feeds the data in pieces of the given size, with a shorter last piece; for example, 1000 bytes
// at 13 gives 76 pieces of 13 and one of 12.
std::string StandardDigest(const std::string& data, uint32_t piece) {
  Sha1Context context;
  Sha1Init(&context);
  for (size_t at = 0; at < data.size(); at += piece) {
    const size_t size = std::min<size_t>(piece, data.size() - at);
    Sha1Update(&context, data.data() + at, static_cast<uint32_t>(size));
  }
  uint8_t digest[20];
  Sha1Final(digest, &context);
  return Hex(digest, 20);
}

// The file-digest variant from the library's own compression function: the
// message padded as SHA-1 pads it, each block's words loaded little-endian.
std::string ReferenceFileDigest(const std::string& data) {
  std::string padded = data + '\x80';
  while (padded.size() % 64 != 56) padded += '\0';
  const uint64_t bits = uint64_t(data.size()) * 8;
  // Appends the bit length as 8 bytes, most significant first; "abc" becomes 3 bytes, then 0x80,
  // 52 zeros and the length 24, which makes one 64-byte block.
  for (int i = 7; i >= 0; --i) padded += static_cast<char>(bits >> (8 * i));
  CryptoPP::word32 state[5];
  CryptoPP::SHA1::InitState(state);
  for (size_t at = 0; at < padded.size(); at += 64) {
    CryptoPP::word32 words[16];
    for (int w = 0; w < 16; ++w) {
      const auto* p = reinterpret_cast<const uint8_t*>(padded.data() + at + 4 * w);
      words[w] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    CryptoPP::SHA1::Transform(state, words);
  }
  uint8_t digest[20];
  // Each state word is output most significant byte first.
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<uint8_t>(state[i / 4] >> (8 * (3 - i % 4)));
  return Hex(digest, 20);
}

std::string CryptoppDigest(const std::string& data) {
  uint8_t digest[20];
  CryptoPP::SHA1().CalculateDigest(digest, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  return Hex(digest, 20);
}

// Every test runs once on each block transform the processor offers.
class Sha1Test : public ::testing::TestWithParam<Sha1Transform> {
 protected:
  void SetUp() override {
    previous = CurrentSha1Transform();
    // Skips when the transform cannot be selected, leaving previous to be restored in TearDown.
    if (!SelectSha1Transform(GetParam())) GTEST_SKIP() << "no SHA extensions on this processor";
  }
  void TearDown() override { SelectSha1Transform(previous); }
  Sha1Transform previous = Sha1Transform::Portable;
};

TEST_P(Sha1Test, KnownAnswers) {
  // For the same "abc", the file form yields a different digest from the standard form checked
  // below.
  EXPECT_EQ(FileDigest("abc"), "14C20690F653FB16396E4F804C9DAFB46E513D4F");
  EXPECT_EQ(FileDigest(""), "9844F81E1408F6ECB932137D33BED7CFDCF518A3");
  EXPECT_EQ(StandardDigest("abc", 3), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(StandardDigest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 7),
            "84983E441C3BD26EBAAE4AA1F95129E5E54670F1");
}

TEST_P(Sha1Test, AgreesWithReferenceAcrossBlockBoundaries) {
  // Pins the reference to a known answer first, so the comparisons below rest on a checked
  // reference.
  ASSERT_EQ(ReferenceFileDigest("abc"), "14C20690F653FB16396E4F804C9DAFB46E513D4F");
  // Sizes 55 and 56 straddle the point where padding spills into a second block, and 63, 64 and 65
  // straddle a block edge.
  for (size_t size : {1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 8000u, 8001u, 70000u}) {
    const std::string data = RandomBytes(size, static_cast<unsigned>(size));
    SCOPED_TRACE(size);
    EXPECT_EQ(FileDigest(data), ReferenceFileDigest(data));
    EXPECT_EQ(StandardDigest(data, 13), CryptoppDigest(data));
    EXPECT_EQ(StandardDigest(data, 4096), CryptoppDigest(data));
  }
}

TEST_P(Sha1Test, HashFileMatchesUpdateOverTheSameBytes) {
  testsupport::TempDir dir;
  // Sizes around the read block (128 KiB) and the 8000-byte block of the file form.
  for (size_t size : {0u, 1u, 7999u, 8000u, 8001u, 131071u, 131072u, 131073u, 300003u}) {
    const std::string data = RandomBytes(size, 7 + static_cast<unsigned>(size));
    const std::string path = dir / "f.bin";
    ASSERT_TRUE(testsupport::WriteFile(path, data));
    CSHA1 sha;
    ASSERT_TRUE(sha.HashFile(path));
    sha.Final();
    std::string text;
    sha.Report(&text, CSHA1::ReportHex, true);
    EXPECT_EQ(text, ReferenceFileDigest(data)) << size;
  }
  CSHA1 sha;
  // A missing file makes HashFile return false.
  EXPECT_FALSE(sha.HashFile(dir / "missing.bin"));
}

INSTANTIATE_TEST_SUITE_P(Transforms, Sha1Test,
                         ::testing::Values(Sha1Transform::Portable, Sha1Transform::Extensions),
                         [](const auto& info) {
                           return info.param == Sha1Transform::Portable ? "Portable" : "Extensions";
                         });

TEST(Sha1Report, Forms) {
  CSHA1 sha;
  sha.Update("abc", 3);
  sha.Final();
  std::string spaced;
  sha.Report(&spaced, CSHA1::ReportHex, false);
  // 20 bytes as two hex digits each, plus 19 separating spaces, gives 59 characters.
  EXPECT_EQ(spaced.size(), 59u);
  EXPECT_EQ(spaced.substr(0, 9), "14 C2 06 ");
  EXPECT_EQ(spaced.back(), 'F');

  std::string appended = "digest:";
  sha.Report(&appended, CSHA1::ReportHex, true);
  // Report appends to the text already in the string.
  EXPECT_EQ(appended, "digest:14C20690F653FB16396E4F804C9DAFB46E513D4F");

  std::string decimal;
  sha.Report(&decimal, CSHA1::ReportDigit, false);
  EXPECT_EQ(decimal.substr(0, 12), "20 194 6 144");  // 0x14 0xC2 0x06 0x90
  std::string compactDecimal;
  sha.Report(&compactDecimal, CSHA1::ReportDigit, true);
  EXPECT_EQ(compactDecimal.substr(0, 9), "201946144");

  std::string wrong = "kept?";
  // An unknown report type replaces the whole string with the error text, so "kept?" is gone.
  sha.Report(&wrong, 2, true);
  EXPECT_EQ(wrong, "Error: Unknown report type!");
}

TEST(Sha1Report, ResetStartsOver) {
  CSHA1 sha;
  sha.Update("xyz", 3);
  // Reset discards "xyz", so the result equals the file-form digest of "abc" alone.
  sha.Reset();
  sha.Update("abc", 3);
  sha.Final();
  std::string text;
  sha.Report(&text, CSHA1::ReportHex, true);
  EXPECT_EQ(text, "14C20690F653FB16396E4F804C9DAFB46E513D4F");
}

}  // namespace
