// Fingerprint and check-list digest throughput on a 1 GiB file in the page
// cache, each against a baseline measured in the same run:
// - AdlerOfFile against 1 MiB reads into zlib's adler32 (aim: at least 1.5x);
// - CSHA1::HashFile against Crypto++'s SHA-1 over the same file (aim: at least 0.8x).
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cryptopp/sha.h>
#include <cstdint>
#include <utility>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archive/Fingerprint.h"
#include "archive/Sha1.h"
#include "platform/FileSystem.h"
#include "tests/support/TempDir.h"

namespace {

// The bench file is 1024 blocks of 1 MiB, 1 GiB in all, and every reader here uses 1 MiB reads.
constexpr uint32_t kMiB = 1u << 20;
constexpr uint32_t kFileMiB = 1024;

testsupport::TempDir& Dir() {
  // A function-local static, so the directory is made on first use and lasts until the process
  // ends.
  static testsupport::TempDir dir;
  return dir;
}

// The bench file, written once and read once so that it sits in the page cache.
const std::string& BenchFile() {
  static const std::string path = [] {
    const std::string made = Dir() / "bench.bin";
    std::vector<uint8_t> block(kMiB);
    // A fixed seed makes every run hash the same bytes; each draw fills 8 bytes of the block.
    std::mt19937_64 random(42);
    std::unique_ptr<platform::File> file = platform::Fs().Open(made, platform::OpenMode::CreateAlways);
    for (uint32_t i = 0; file && i < kFileMiB; ++i) {
      for (size_t j = 0; j + 8 <= block.size(); j += 8) {
        const uint64_t value = random();
        std::memcpy(&block[j], &value, 8);
      }
      file->Write(block.data(), kMiB);
    }
    file.reset();
    // Reading the whole file once leaves it in the page cache, so the timings measure hashing, not
    // the disk.
    std::unique_ptr<platform::File> warm = platform::Fs().Open(made, platform::OpenMode::Read);
    uint32_t got = 0;
    while (warm && warm->Read(block.data(), kMiB, &got) && got > 0) {
    }
    return made;
  }();
  return path;
}

template <class Consume>
void ReadWhole(const std::string& path, Consume consume) {
  std::unique_ptr<platform::File> file = platform::Fs().Open(path, platform::OpenMode::Read);
  std::vector<uint8_t> block(kMiB);
  uint32_t got = 0;
  while (file && file->Read(block.data(), kMiB, &got) && got > 0) consume(block.data(), got);
}

void SetBytes(benchmark::State& state) {
  // Each iteration covers the whole file, so the report shows bytes per second.
  state.SetBytesProcessed(int64_t(state.iterations()) * kFileMiB * kMiB);
}

void BM_ZlibAdlerReadLoop(benchmark::State& state) {
  const std::string& path = BenchFile();
  for (auto _ : state) {
    // With a null buffer adler32 returns zlib's starting value, 1.
    uLong adler = adler32(0, nullptr, 0);
    ReadWhole(path, [&](const uint8_t* data, uint32_t size) { adler = adler32(adler, data, size); });
    benchmark::DoNotOptimize(adler);
  }
  SetBytes(state);
}

void BM_AdlerOfFile(benchmark::State& state) {
  const std::string& path = BenchFile();
  for (auto _ : state) benchmark::DoNotOptimize(AdlerOfFile(path));
  SetBytes(state);
}

void BM_CryptoppSha1ReadLoop(benchmark::State& state) {
  const std::string& path = BenchFile();
  for (auto _ : state) {
    CryptoPP::SHA1 sha;
    ReadWhole(path, [&](const uint8_t* data, uint32_t size) { sha.Update(data, size); });
    uint8_t digest[20];
    sha.Final(digest);
    benchmark::DoNotOptimize(digest);
  }
  SetBytes(state);
}

void HashFileWith(benchmark::State& state, Sha1Transform transform) {
  const std::string& path = BenchFile();
  // The current transform is saved and put back afterwards, so the benchmarks that follow run with
  // the choice made before this one.
  const Sha1Transform previous = CurrentSha1Transform();
  if (!SelectSha1Transform(transform)) {
    // An errored run is left out of the reporter's map, so its ratio is not printed.
    state.SkipWithError("no SHA extensions on this processor");
    return;
  }
  for (auto _ : state) {
    CSHA1 sha;
    benchmark::DoNotOptimize(sha.HashFile(path));
    sha.Final();
  }
  SelectSha1Transform(previous);
  SetBytes(state);
}

// One run with the transform already chosen and one forced to the portable code, to show what the
// faster transform gains.
void BM_CSHA1HashFile(benchmark::State& state) { HashFileWith(state, CurrentSha1Transform()); }
void BM_CSHA1HashFilePortable(benchmark::State& state) { HashFileWith(state, Sha1Transform::Portable); }

BENCHMARK(BM_ZlibAdlerReadLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AdlerOfFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CryptoppSha1ReadLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CSHA1HashFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CSHA1HashFilePortable)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Remembers each benchmark's real time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Keeps each function's adjusted CPU time per iteration; runs that errored or never iterated
      // are left out.
      if (!run.error_occurred && run.iterations > 0) seconds[run.run_name.function_name] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatio(const char* what, const std::string& measured, const std::string& baseline, double aim) const {
    const auto m = seconds.find(measured), b = seconds.find(baseline);
    // Nothing is printed if either side is missing or the measured time is not positive, which
    // also avoids dividing by zero.
    if (m == seconds.end() || b == seconds.end() || m->second <= 0) return;
    // Baseline over measured: a 600 ms baseline and a 300 ms measured run give 2.00x, so higher
    // means faster than the baseline.
    const double ratio = b->second / m->second;
    // An aim of zero prints the ratio alone, with no verdict.
    if (aim > 0) {
      std::printf("%-52s %5.2fx  (aim: at least %.1fx) %s\n", what, ratio, aim, ratio >= aim ? "ok" : "BELOW AIM");
    } else {
      std::printf("%-52s %5.2fx\n", what, ratio);
    }
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  // All benchmarks run first; the ratios are printed afterwards from the times the reporter kept.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nSpeed against the baseline of the same run (higher is faster):\n");
  reporter.PrintRatio("AdlerOfFile / zlib adler32 over 1 MiB reads", "BM_AdlerOfFile", "BM_ZlibAdlerReadLoop", 1.5);
  reporter.PrintRatio("CSHA1::HashFile / Crypto++ SHA-1", "BM_CSHA1HashFile", "BM_CryptoppSha1ReadLoop", 0.8);
  // The portable run has no aim, so only its ratio is shown.
  reporter.PrintRatio("CSHA1::HashFile portable / Crypto++ SHA-1", "BM_CSHA1HashFilePortable",
                      "BM_CryptoppSha1ReadLoop", 0.0);
  benchmark::Shutdown();
  return 0;
}
