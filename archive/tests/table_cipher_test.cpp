/*
 * Checks the table ciphers used on archive tables: a key table whose row is picked by table
 * length, an XOR cipher over a row's 12 key bytes, a 20-byte key derived by SHA-1 from a row,
 * Blowfish over 8-byte blocks, and table encipher and decipher built on that Blowfish under the
 * derived key. Each result is checked against an independent computation (byte-wise XOR, Crypto++
 * SHA-1, direct Blowfish calls) and against its inverse. The CQ5SimpleEncryption scrambler is
 * checked only for length, round trip and changing every byte.
 */
#include <algorithm>
#include <array>
#include <cryptopp/sha.h>
#include <cstdint>
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "archive/TableCipher.h"

namespace {

// Byte i is seed + 7i modulo 256, so seed 5 gives 5, 12, 19 and so on; because 7 is odd, any 256
// consecutive bytes are all different.
std::vector<uint8_t> Bytes(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// Reads a row's three 32-bit words as 12 bytes, lowest byte first: index 5 is word 1 shifted right
// by 8, its second-lowest byte.
uint8_t KeyByte(int row, int index) {
  return static_cast<uint8_t>(TableKeyRows[row][index / 4] >> (8 * (index % 4)));
}

// Collecting rows 1 onward in a set and expecting 200 members checks that those rows do not repeat
// one another.
TEST(TableKeyRows, RowZeroIsZeroAndTheKeysAreDistinct) {
  EXPECT_EQ(TableKeyRows[0][0] | TableKeyRows[0][1] | TableKeyRows[0][2], 0u);
  std::set<std::vector<uint32_t>> rows;
  for (int row = 1; row < kTableKeyRowCount; ++row) {
    rows.insert({TableKeyRows[row][0], TableKeyRows[row][1], TableKeyRows[row][2]});
  }
  EXPECT_EQ(rows.size(), 200u);
}

TEST(TableKeyRows, RowFollowsTableLength) {
  // The expected rows fit length mod 200 plus 1: 200 and 400 give 1, 199 gives 200, and 36 gives
  // 37.
  EXPECT_EQ(TableKeyRow(200), 1);
  EXPECT_EQ(TableKeyRow(199), 200);
  EXPECT_EQ(TableKeyRow(400), 1);
  EXPECT_EQ(TableKeyRow(36), 37);
}

TEST(XorTableCipher, AppliesRowBytesCyclically) {
  const int row = 17;
  // Lengths below, equal to, one past and well past the 12-byte key.
  for (int32_t length : {3, 12, 13, 40}) {
    const std::vector<uint8_t> plain = Bytes(static_cast<size_t>(length), 5);
    std::vector<uint8_t> out(plain.size());
    ASSERT_TRUE(XorTableCipher(out.data(), plain.data(), length, row));
    for (int32_t i = 0; i < length; ++i) {
      // Byte i uses key byte i mod 12, so byte 12 starts the key over at byte 0.
      EXPECT_EQ(out[i], plain[i] ^ KeyByte(row, i % 12)) << "length " << length << " byte " << i;
    }
    // In place, the same call restores the input.
    ASSERT_TRUE(XorTableCipher(out.data(), out.data(), length, row));
    // Passing the same pointer as output and input shows the cipher works when they alias.
    EXPECT_EQ(out, plain);
  }
  uint8_t buffer[4] = {};
  // A null input is refused with false.
  EXPECT_FALSE(XorTableCipher(buffer, nullptr, 4, row));
}

TEST(DeriveTableKey, IsStandardSha1OfTheWrappedDecimalSum) {
  int wrapping = 0;
  for (int row = 1; row < kTableKeyRowCount; ++row) {
    // Summing in 64 bits first lets the test see whether the 32-bit sum wraps; the truncating cast
    // then reproduces the wrapped value, written in decimal with no padding before it is hashed.
    const uint64_t wide = uint64_t(TableKeyRows[row][0]) + TableKeyRows[row][1] + TableKeyRows[row][2];
    if (wide > UINT32_MAX) ++wrapping;
    const std::string digits = std::to_string(static_cast<uint32_t>(wide));
    uint8_t expected[20];
    CryptoPP::SHA1().CalculateDigest(expected, reinterpret_cast<const uint8_t*>(digits.data()), digits.size());
    const std::array<uint8_t, 20> key = DeriveTableKey(row);
    ASSERT_EQ(0, std::memcmp(key.data(), expected, 20)) << "row " << row;
  }
  // Without at least one wrapping row, the loop would not test the wrapped case at all.
  EXPECT_GT(wrapping, 0) << "the table should hold rows whose sum wraps";
}

TEST(Blowfish, PublishedVectorsAndByteOrder) {
  struct Case {
    std::vector<uint8_t> key, plain, cipher;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {0x4E, 0xF9, 0x97, 0x45, 0x61, 0x98, 0xDD, 0x78}},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {0x51, 0x86, 0x6F, 0xD5, 0xB8, 0x5E, 0xCB, 0x8A}},
      {{0x30, 0, 0, 0, 0, 0, 0, 0}, {0x10, 0, 0, 0, 0, 0, 0, 0x01}, {0x7D, 0x85, 0x6F, 0x9A, 0x61, 0x30, 0x63, 0xF2}},
  };
  for (const Case& c : cases) {
    Blowfish cipher(c.key.data(), static_cast<uint32_t>(c.key.size()));
    std::vector<uint8_t> buffer = c.plain;
    // Two copies of the same block must both come out as the same cipher block, which shows each
    // block is enciphered alone with no chaining and in the byte order of the vectors.
    buffer.insert(buffer.end(), c.plain.begin(), c.plain.end());  // two blocks, each on its own
    ASSERT_TRUE(cipher.EncryptBuffer(buffer.data(), 16));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 8), c.cipher);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 8, buffer.end()), c.cipher);
    ASSERT_TRUE(cipher.DecryptBuffer(buffer.data(), 16));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 8), c.plain);
  }
}

TEST(Blowfish, Failures) {
  // A zero key length records the key error at construction, and later calls refuse to encrypt.
  Blowfish noKey(reinterpret_cast<const uint8_t*>("k"), 0);
  EXPECT_EQ(noKey.Error(), "Incorrect key length");
  uint8_t block[8] = {};
  EXPECT_FALSE(noKey.EncryptBuffer(block, 8));

  const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Blowfish cipher(key, 8);
  EXPECT_EQ(cipher.Error(), "");
  // Lengths 0, 7 and 12 are not positive multiples of 8; each call fails with the buffer error and
  // leaves all 16 bytes unchanged.
  for (uint32_t length : {0u, 7u, 12u}) {
    std::vector<uint8_t> buffer = Bytes(16, 1);
    EXPECT_FALSE(cipher.EncryptBuffer(buffer.data(), length));
    EXPECT_FALSE(cipher.DecryptBuffer(buffer.data(), length));
    EXPECT_EQ(cipher.Error(), "Incorrect buffer length");
    EXPECT_EQ(buffer, Bytes(16, 1));
  }
}

// The key bytes are taken cyclically: short keys act as their repetition, and
// only the first 56 bytes of a long key count.
TEST(Blowfish, KeyLengthsAtTheEdges) {
  // Enciphers one fixed block under the given key, so equal outputs mean the two keys act alike.
  auto encrypt = [](const std::vector<uint8_t>& key) {
    Blowfish cipher(key.data(), static_cast<uint32_t>(key.size()));
    std::vector<uint8_t> block = Bytes(8, 3);
    EXPECT_TRUE(cipher.EncryptBuffer(block.data(), 8));
    return block;
  };
  EXPECT_EQ(encrypt({'a', 'b'}), encrypt({'a', 'b', 'a', 'b'}));
  EXPECT_EQ(encrypt({'a', 'b', 'c'}), encrypt({'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'}));
  std::vector<uint8_t> longKey = Bytes(60, 9);
  EXPECT_EQ(encrypt(longKey), encrypt(std::vector<uint8_t>(longKey.begin(), longKey.begin() + 56)));
}

TEST(TableBlowfish, LeavesTheTailPlainAndRoundTrips) {
  // 36 bytes are four whole 8-byte blocks plus a 4-byte tail.
  const std::vector<uint8_t> plain = Bytes(36, 11);
  std::vector<uint8_t> table = plain;
  ASSERT_TRUE(EncipherTable(table.data(), 36, TableKeyRow(36)));
  for (size_t block = 0; block < 4; ++block) {
    EXPECT_NE(0, std::memcmp(&table[block * 8], &plain[block * 8], 8)) << "block " << block;
  }
  EXPECT_EQ(0, std::memcmp(&table[32], &plain[32], 4));
  // The same as Blowfish under the derived key over the first 32 bytes.
  std::vector<uint8_t> direct = plain;
  const auto key = DeriveTableKey(TableKeyRow(36));
  Blowfish(key.data(), 20).EncryptBuffer(direct.data(), 32);
  EXPECT_EQ(direct, table);

  ASSERT_TRUE(DecipherTable(table.data(), 36, TableKeyRow(36)));
  EXPECT_EQ(table, plain);

  // Five bytes hold no whole block, so enciphering succeeds and changes nothing.
  std::vector<uint8_t> tiny = Bytes(5, 1);
  EXPECT_TRUE(EncipherTable(tiny.data(), 5, 1));
  EXPECT_EQ(tiny, Bytes(5, 1));
  // A null table is refused by both directions.
  EXPECT_FALSE(EncipherTable(nullptr, 16, 1));
  EXPECT_FALSE(DecipherTable(nullptr, 16, 1));
}

TEST(CQ5SimpleEncryption, EncodesEveryPositionAndDecodesBack) {
  CQ5SimpleEncryption scrambler;
  std::string all;
  // One string holding every byte value, so the scrambler is tried on each value at its own
  // position.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (const std::string& text : {std::string(), std::string("A"), std::string("ABCDE"), std::string("ABCDEF"),
                                  std::string("0123456789A"), std::string("14C20690F653FB16396E4F804C9DAFB46E513D4F"),
                                  all}) {
    const std::string encoded = scrambler.Encode(text);
    ASSERT_EQ(encoded.size(), text.size());
    EXPECT_EQ(scrambler.Decode(encoded), text);
    // Every position must change, not just the string as a whole.
    for (size_t i = 0; i < text.size(); ++i) EXPECT_NE(encoded[i], text[i]) << "position " << i;
  }
}

}  // namespace
