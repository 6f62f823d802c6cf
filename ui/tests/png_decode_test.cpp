// PNG decoding of damaged pictures: whatever a picture's bytes say, decoding
// answers false or the picture, and never takes more memory than a picture the
// window can show needs (a header of a few bytes can claim gigabytes).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/common/Png.h"
#include "ui/common/Resources.h"

namespace {

uint32_t Crc(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void Chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  Put32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  Put32(out, Crc(&out[start], out.size() - start));
}

// A well-formed PNG (RGBA, 8 bits) whose header claims width x height and
// whose image data is one stored zlib block of a few bytes: it ends long before
// the picture does.
std::vector<uint8_t> PngClaiming(uint32_t width, uint32_t height) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  Put32(header, width);
  Put32(header, height);
  header.insert(header.end(), {8, 6, 0, 0, 0});
  Chunk(out, "IHDR", header);
  Chunk(out, "IDAT", {0x78, 0x01, 0x00, 0x04, 0x00, 0xFB, 0xFF, 0, 0, 0, 0});
  Chunk(out, "IEND", {});
  return out;
}

// How much address space the process has now.
size_t AddressSpace() {
  unsigned long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return static_cast<size_t>(pages) * 4096;
}

// In a child process: with the address space held to what it is now plus
// 256 MB, decodes png; exits 0 when it was refused, 2 when it decoded.
void DecodeWithLittleMemory(const std::vector<uint8_t>& png) {
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = AddressSpace() + (size_t{256} << 20);
  setrlimit(RLIMIT_AS, &limit);
  CPixels pixels;
  const bool decoded = DecodePng(png.data(), png.size(), pixels);
  std::_Exit(decoded ? 2 : 0);
}

TEST(PngDecoding, AHeaderClaimingAHugePictureIsRefusedWithoutTakingItsMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
  // 20000 x 20000 pixels: 1.6 GB to decode into, claimed by a file of 80 bytes.
  const std::vector<uint8_t> png = PngClaiming(20000, 20000);
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the test program runs threads
  EXPECT_EXIT(DecodeWithLittleMemory(png), ::testing::ExitedWithCode(0), "");
#endif
}

TEST(PngDecoding, DamagedPicturesAreRefused) {
  const ResourceImage stored = FindResourcePng(233);
  ASSERT_NE(stored.data, nullptr);
  const std::vector<uint8_t> good(stored.data, stored.data + stored.size);
  CPixels pixels;
  ASSERT_TRUE(DecodePng(good.data(), good.size(), pixels));
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"no bytes", {}},
      {"the signature alone", std::vector<uint8_t>(good.begin(), good.begin() + 8)},
      {"cut inside the header", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
      {"cut inside the image data", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)},
      {"a picture of no width", PngClaiming(0, 10)},
      {"image data that ends early", PngClaiming(64, 64)},
  };
  Case flipped{"a header whose checksum does not match", good};
  flipped.bytes[29] ^= 0xFF;
  cases.push_back(flipped);
  for (const Case& c : cases) {
    CPixels out;
    EXPECT_FALSE(DecodePng(c.bytes.data(), c.bytes.size(), out)) << c.name;
  }
}

}  // namespace
