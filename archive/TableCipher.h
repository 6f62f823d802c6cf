// Ciphers of archive entry tables (XOR for V.0.4, Blowfish for V.0.5 to V.0.7,
// keyed by a row of TableKeyRows chosen from the table length) and the in-memory
// scrambling of expected digest texts.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

// 201 rows of three words; row 0 is all zero and never selected. A row's 12 key
// bytes are its words in order, each little-endian. A fixed secret of the format:
// archives are exchangeable only between tools holding the same rows.
inline constexpr int kTableKeyRowCount = 201;
extern const uint32_t TableKeyRows[kTableKeyRowCount][3];

// The row of a table of tableSize bytes: (tableSize mod 200) + 1, so 1..200.
int32_t TableKeyRow(uint32_t tableSize);

// Output byte i = input byte i XOR key byte (i mod 12) of row; enciphers and
// deciphers alike. output and input may be the same buffer. False only when
// input (or output) is missing; a negative length or a row outside 1..200 does
// nothing.
bool XorTableCipher(uint8_t* output, const uint8_t* input, int32_t length, int32_t row);

// SHA-1 of the decimal text ("%u") of the wrapping sum of the row's three words.
std::array<uint8_t, 20> DeriveTableKey(int32_t row);

// Blowfish under DeriveTableKey(row) over the first length & ~7 bytes, in place;
// the last length mod 8 bytes stay as they are. False only when buffer is missing.
bool EncipherTable(uint8_t* buffer, uint32_t length, int32_t row);
bool DecipherTable(uint8_t* buffer, uint32_t length, int32_t row);

// One keyed Blowfish instance, electronic codebook, blocks as two big-endian
// halves. Keys longer than 56 bytes use their first 56.
class Blowfish {
 public:
  // A key of length 0 leaves the object unusable with Error() "Incorrect key length".
  Blowfish(const uint8_t* key, uint32_t keyLength);
  ~Blowfish();
  Blowfish(const Blowfish&) = delete;
  Blowfish& operator=(const Blowfish&) = delete;

  // In place. A length of 0 or not a multiple of 8 fails with Error()
  // "Incorrect buffer length" and leaves the buffer untouched.
  bool EncryptBuffer(uint8_t* buffer, uint32_t length);
  bool DecryptBuffer(uint8_t* buffer, uint32_t length);
  // The text of the last failure; empty when nothing failed.
  const std::string& Error() const { return error; }

 private:
  struct Keyed;
  std::unique_ptr<Keyed> keyed;
  std::string error;
};

// Scrambles digest texts held in memory: byte i moves by a fixed amount that
// depends on whether i is 5, 10 or any other position (mod 256).
class CQ5SimpleEncryption {
 public:
  ~CQ5SimpleEncryption() = default;
  std::string Encode(const std::string& text) const;
  std::string Decode(const std::string& bytes) const;
};
