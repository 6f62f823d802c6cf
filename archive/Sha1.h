// Two SHA-1 facilities that do not compute the same function:
// - CSHA1 digests whole files for the check list. Its block transform takes the
//   sixteen message words of each block little-endian, so its digests differ from
//   standard SHA-1; the check list's digest texts are in this same form.
// - Sha1Init/Sha1Update/Sha1Final over a Sha1Context: standard SHA-1, used to
//   derive the table cipher keys.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct Sha1Context {
  uint32_t state[5];
  uint32_t countLow;   // message bits hashed, low word
  uint32_t countHigh;  // high word
  uint8_t buffer[64];
};

void Sha1Init(Sha1Context* context);
void Sha1Update(Sha1Context* context, const void* data, uint32_t length);
// Writes the 20-byte digest and wipes the context.
void Sha1Final(uint8_t digest[20], Sha1Context* context);

class CSHA1 {
 public:
  enum ReportType { ReportHex = 0, ReportDigit = 1 };

  // Construction and destruction both Reset.
  CSHA1();
  ~CSHA1();

  void Reset();
  void Update(const void* data, uint32_t length);
  // Finishes the hash into the digest and wipes the state; Reset before reuse.
  void Final();
  // Updates with the whole content of the file; false only when it cannot be opened.
  bool HashFile(const std::string& path);
  // Appends the digest to out: type ReportHex as "%02X" per byte, ReportDigit as
  // "%u", separated by single spaces unless compact. Any other type replaces out
  // with "Error: Unknown report type!".
  void Report(std::string* out, int type, bool compact) const;
  const uint8_t* Digest() const { return digest; }

 private:
  uint32_t state[5];
  uint32_t countLow;
  uint32_t countHigh;
  uint8_t buffer[64];
  uint8_t digest[20];
};

// The block transform runs on the processor's SHA extensions when it has them and
// on a portable transform otherwise. Both give the same results; tests force each.
enum class Sha1Transform { Portable, Extensions };
bool Sha1ExtensionsAvailable();
// Selects the transform for the whole process; false (no change) when the
// processor lacks the extensions.
bool SelectSha1Transform(Sha1Transform transform);
Sha1Transform CurrentSha1Transform();
