/*
 * Ciphers archive entry tables with keys taken from TableKeyRows. One cipher is a 12-byte
 * repeating XOR built from one row. The other is Blowfish in place, keyed by the SHA-1 of the
 * decimal sum of a row's words, through a wrapper that keys both directions of the Crypto++ cipher
 * once. CQ5SimpleEncryption adds or subtracts a byte shift chosen by position.
 */
#include "archive/TableCipher.h"

#include <algorithm>
#include <cryptopp/blowfish.h>
#include <cryptopp/cryptlib.h>

#include <cstdio>
#include <cryptopp/secblock.h>
#include <utility>
#include <vector>

#include "archive/Sha1.h"

namespace {

constexpr uint32_t kMaxBlowfishKey = 56;
// The encoding shifts of CQ5SimpleEncryption: byte position 5, position 10,
// every other position.
constexpr uint8_t kShiftAt5 = 0x3B;
constexpr uint8_t kShiftAt10 = 0xA6;
constexpr uint8_t kShiftElsewhere = 0x51;

uint8_t ShiftAt(size_t position) {
  if (position == 5) return kShiftAt5;
  if (position == 10) return kShiftAt10;
  return kShiftElsewhere;
}

// Row 0 is excluded, so valid rows are 1..200.
bool ValidRow(int32_t row) { return row >= 1 && row < kTableKeyRowCount; }

bool RunTableBlowfish(uint8_t* buffer, uint32_t length, int32_t row, bool encipher) {
  if (!buffer) return false;
  // Only whole 8-byte blocks are ciphered: a length of 29 gives 24 and leaves the last 5 bytes as
  // they were.
  const uint32_t whole = length & ~7u;
  // Fewer than 8 bytes is a success with nothing changed and no key derived.
  if (whole == 0) return true;
  const std::array<uint8_t, 20> key = DeriveTableKey(row);
  Blowfish cipher(key.data(), static_cast<uint32_t>(key.size()));
  if (encipher) {
    cipher.EncryptBuffer(buffer, whole);
  } else {
    cipher.DecryptBuffer(buffer, whole);
  }
  return true;
}

}  // namespace

// A table of 450 bytes gives 450 mod 200 = 50, so row 51.
int32_t TableKeyRow(uint32_t tableSize) { return static_cast<int32_t>(tableSize % 200) + 1; }

bool XorTableCipher(uint8_t* output, const uint8_t* input, int32_t length, int32_t row) {
  if (!input || !output) return false;
  // An invalid row returns success without writing output, so output keeps whatever it held.
  if (!ValidRow(row)) return true;
  uint8_t key[12];
  for (int word = 0; word < 3; ++word) {
    for (int byte = 0; byte < 4; ++byte) {
      // Shift 8 * byte takes each word's bytes low first.
      key[word * 4 + byte] = static_cast<uint8_t>(TableKeyRows[row][word] >> (8 * byte));
    }
  }
  // XOR is its own inverse, so the same call deciphers.
  for (int32_t i = 0; i < length; ++i) output[i] = input[i] ^ key[i % 12];
  return true;
}

std::array<uint8_t, 20> DeriveTableKey(int32_t row) {
  uint32_t sum = 0;
  // The sum wraps modulo 2^32; an invalid row keys with the text of 0.
  if (ValidRow(row)) sum = TableKeyRows[row][0] + TableKeyRows[row][1] + TableKeyRows[row][2];
  char digits[16];
  // A 32-bit value has at most ten decimal digits, so the 16-byte buffer holds the whole text and
  // count is its length.
  const int count = std::snprintf(digits, sizeof digits, "%u", sum);
  Sha1Context context;
  Sha1Init(&context);
  Sha1Update(&context, digits, static_cast<uint32_t>(count));
  std::array<uint8_t, 20> key{};
  Sha1Final(key.data(), &context);
  return key;
}

bool EncipherTable(uint8_t* buffer, uint32_t length, int32_t row) {
  return RunTableBlowfish(buffer, length, row, true);
}

bool DecipherTable(uint8_t* buffer, uint32_t length, int32_t row) {
  return RunTableBlowfish(buffer, length, row, false);
}

struct Blowfish::Keyed {
  CryptoPP::Blowfish::Encryption encryption;
  CryptoPP::Blowfish::Decryption decryption;
};

Blowfish::Blowfish(const uint8_t* key, uint32_t keyLength) {
  // keyed stays empty, so every later EncryptBuffer or DecryptBuffer returns false.
  if (!key || keyLength == 0) {
    error = "Incorrect key length";
    return;
  }
  // The key schedule takes the key bytes cyclically, so a short key repeated to
  // twelve bytes (a multiple of 1, 2, 3 and 4) is the same key; the library
  // itself wants at least four bytes.
  std::vector<uint8_t> material;
  if (keyLength < 4) {
    // A 3-byte key abc becomes abcabcabcabc.
    for (uint32_t i = 0; i < 12; ++i) material.push_back(key[i % keyLength]);
  } else {
    material.assign(key, key + (keyLength > kMaxBlowfishKey ? kMaxBlowfishKey : keyLength));
  }
  try {
    // Both directions are keyed before keyed is set, so a SetKey exception leaves the object
    // unkeyed rather than half keyed.
    auto made = std::make_unique<Keyed>();
    made->encryption.SetKey(material.data(), material.size());
    made->decryption.SetKey(material.data(), material.size());
    keyed = std::move(made);
  } catch (const CryptoPP::Exception&) {
    error = "Incorrect key length";
  }
}

Blowfish::~Blowfish() = default;

bool Blowfish::EncryptBuffer(uint8_t* buffer, uint32_t length) {
  if (!keyed) return false;
  if (!buffer || length == 0 || length % 8 != 0) {
    error = "Incorrect buffer length";
    return false;
  }
  for (uint32_t i = 0; i < length; i += 8) keyed->encryption.ProcessBlock(buffer + i);
  return true;
}

bool Blowfish::DecryptBuffer(uint8_t* buffer, uint32_t length) {
  if (!keyed) return false;
  if (!buffer || length == 0 || length % 8 != 0) {
    error = "Incorrect buffer length";
    return false;
  }
  for (uint32_t i = 0; i < length; i += 8) keyed->decryption.ProcessBlock(buffer + i);
  return true;
}

std::string CQ5SimpleEncryption::Encode(const std::string& text) const {
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(static_cast<uint8_t>(out[i]) + ShiftAt(i));
  return out;
}

std::string CQ5SimpleEncryption::Decode(const std::string& bytes) const {
  std::string out(bytes);
  // Subtraction wraps modulo 256 as the addition did, so Decode(Encode(t)) returns t for any t.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(static_cast<uint8_t>(out[i]) - ShiftAt(i));
  return out;
}
