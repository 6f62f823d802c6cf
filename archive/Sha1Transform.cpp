/*
 * Runs the SHA-1 compression function over consecutive 64-byte blocks, with message words read
 * big-endian or little-endian, on one of two paths that produce the same state: a portable loop
 * and, on x86, the processor's SHA instructions. An atomic flag picks the path on each
 * TransformBlocks call. The flag is set at static initialisation from CPUID detection, and
 * SelectSha1Transform can switch it later but refuses the instruction path where detection failed.
 * Both paths keep the state as A to E in order.
 */
#include "archive/Sha1Transform.h"

#include <atomic>
#include <cstring>

#include "archive/Sha1.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define OSTREND_SHA_X86 1
#endif

namespace sha1detail {
namespace {

// Valid for bits 1..31 only; it is called here with 1, 5 and 30.
inline uint32_t Rol(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

template <bool LittleEndian>
inline uint32_t LoadWord(const uint8_t* p) {
  if constexpr (LittleEndian) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  } else {
    return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
  }
}

template <bool LittleEndian>
void Portable(uint32_t state[5], const uint8_t* block, size_t count) {
  uint32_t w[80];
  for (; count > 0; --count, block += 64) {
    for (int t = 0; t < 16; ++t) w[t] = LoadWord<LittleEndian>(block + 4 * t);
    for (int t = 16; t < 80; ++t) w[t] = Rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int t = 0; t < 80; ++t) {
      uint32_t f, k;
      if (t < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999u;
      } else if (t < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1u;
      } else if (t < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDCu;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6u;
      }
      uint32_t next = Rol(a, 5) + f + e + k + w[t];
      e = d;
      d = c;
      c = Rol(b, 30);
      b = a;
      a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

#ifdef OSTREND_SHA_X86
#define SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Four rounds per step; step I uses message words 4I..4I+3, held in m[I % 4].
// prev holds E for step 0, afterwards the ABCD that entered the previous step.
template <int I>
SHA_TARGET inline void Steps(__m128i& abcd, __m128i& prev, __m128i (&m)[4]) {
  // From step 4 on, m[I % 4] holds words 4I-16..4I-13 and is overwritten with words 4I..4I+3; for
  // I = 4, words 0..3 in m[0] become words 16..19, built from all four groups.
  if constexpr (I >= 4) {
    m[I % 4] = _mm_sha1msg2_epu32(
        _mm_xor_si128(_mm_sha1msg1_epu32(m[I % 4], m[(I + 1) % 4]), m[(I + 2) % 4]), m[(I + 3) % 4]);
  }
  __m128i e;
  if constexpr (I == 0) {
    e = _mm_add_epi32(prev, m[0]);
  } else {
    // Rotates the A that entered the previous step by 30 and adds these message words, giving the
    // E for the next four rounds.
    e = _mm_sha1nexte_epu32(prev, m[I % 4]);
  }
  prev = abcd;
  // The immediate I / 5 picks the function and constant: steps 0..4 (rounds 0..19) use 0, and step
  // 7 (rounds 28..31) uses 1.
  abcd = _mm_sha1rnds4_epu32(abcd, e, I / 5);
  if constexpr (I < 19) Steps<I + 1>(abcd, prev, m);
}

SHA_TARGET void Extension(uint32_t state[5], const uint8_t* block, size_t count, bool littleEndianWords) {
  // The instructions want word 0 in the top lane: reverse the word order, and for
  // big-endian words also the bytes of each word.
  const __m128i order = littleEndianWords
                            ? _mm_set_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12)
                            : _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  // Shuffle 0x1B reverses the four lanes, putting A in the top lane; the same shuffle at the end
  // undoes it.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; count > 0; --count, block += 64) {
    const __m128i abcdBefore = abcd;
    const __m128i eBefore = e;
    __m128i m[4];
    for (int k = 0; k < 4; ++k) {
      m[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k)), order);
    }
    __m128i prev = e;
    Steps<0>(abcd, prev, m);
    // Feed-forward of E: the rotated A that entered the last step plus the E from before the
    // block, matching state[4] += e in the portable loop.
    e = _mm_sha1nexte_epu32(prev, eBefore);
    abcd = _mm_add_epi32(abcd, abcdBefore);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

bool DetectExtensions() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  // Leaf 7 EBX bit 29 is the SHA extensions flag; all three features must be present.
  const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && (b & (1u << 29));
}
#else
bool DetectExtensions() { return false; }
#endif

const bool extensionsAvailable = DetectExtensions();
std::atomic<bool> useExtensions{extensionsAvailable};

}  // namespace

void PortableBlocks(uint32_t state[5], const uint8_t* blocks, size_t count, bool littleEndianWords) {
  if (littleEndianWords) {
    Portable<true>(state, blocks, count);
  } else {
    Portable<false>(state, blocks, count);
  }
}

void ExtensionBlocks(uint32_t state[5], const uint8_t* blocks, size_t count, bool littleEndianWords) {
#ifdef OSTREND_SHA_X86
  Extension(state, blocks, count, littleEndianWords);
#else
  // Builds without the x86 path fall back to the portable loop.
  PortableBlocks(state, blocks, count, littleEndianWords);
#endif
}

void TransformBlocks(uint32_t state[5], const uint8_t* blocks, size_t count, bool littleEndianWords) {
  // A relaxed read is enough because either path yields the same state.
  if (useExtensions.load(std::memory_order_relaxed)) {
    ExtensionBlocks(state, blocks, count, littleEndianWords);
  } else {
    PortableBlocks(state, blocks, count, littleEndianWords);
  }
}

}  // namespace sha1detail

bool Sha1ExtensionsAvailable() { return sha1detail::extensionsAvailable; }

bool SelectSha1Transform(Sha1Transform transform) {
  // A refused request leaves the current choice unchanged, and Portable is always accepted.
  if (transform == Sha1Transform::Extensions && !sha1detail::extensionsAvailable) return false;
  sha1detail::useExtensions.store(transform == Sha1Transform::Extensions);
  return true;
}

Sha1Transform CurrentSha1Transform() {
  return sha1detail::useExtensions.load() ? Sha1Transform::Extensions : Sha1Transform::Portable;
}
