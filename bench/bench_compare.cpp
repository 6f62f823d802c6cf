// Fingerprinting a whole installation: CompareLocalFiles against the plain loop
// that reads every listed file and takes its Adler-32 on one thread, over the
// same files in the page cache, in the same run.
//
//   OSTREND_BENCH_COMPARE_MIB   size of the generated installation (default 1024)
//   OSTREND_BENCH_PROCESSORS    processor count given to the comparison (default:
//                               this machine's)
//
// Prints the best of three rounds of each, the ratio, and the process CPU time
// spent while the comparison waits on its workers (cores busy = CPU / wall; a
// polling owner that spun would add a whole core).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <compare>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/Patcher.h"
#include "archive/ArchiveFormat.h"
#include "archive/FileFingerprint.h"
#include "archive/Fingerprint.h"
#include "bench/BenchEnv.h"
#include "platform/System.h"
#include "tests/support/TempDir.h"
#include "workers/CompareFiles.h"

namespace {

constexpr int kPlainFiles = 2000;
constexpr int kArchives = 4;
constexpr int kRounds = 3;

struct Xorshift {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  uint64_t Next() {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  }
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
};

std::string Filler(size_t size, Xorshift& random) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    const uint64_t word = random.Next();
    for (size_t j = 0; j < 8 && i + j < size; ++j) data[i + j] = static_cast<char>(word >> (8 * j));
  }
  return data;
}

// About three quarters of the bytes in plain files of mixed sizes (many small,
// a few large), the rest in a few archives of many entries.
bool Generate(const std::string& root, uint64_t totalBytes, FingerprintMap* files) {
  Xorshift random;
  const uint64_t plainBytes = totalBytes / 4 * 3;
  std::vector<double> shares(kPlainFiles);
  double shareSum = 0;
  for (double& share : shares) shareSum += share = std::max(1e-4, std::pow(random.Unit(), 3.0));
  for (int i = 0; i < kPlainFiles; ++i) {
    const auto size = static_cast<size_t>(static_cast<double>(plainBytes) * shares[i] / shareSum);
    const std::string name = "data\\" + std::to_string(i % 20) + "\\file" + std::to_string(i) + ".dat";
    const std::string path = root + "/data/" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".dat";
    if (!testsupport::WriteFile(path, Filler(size, random))) return false;
    (*files)[name].size = static_cast<int32_t>(size);
  }
  const uint64_t archiveBytes = (totalBytes - plainBytes) / kArchives;
  constexpr size_t kEntrySize = 128 * 1024;
  for (int a = 0; a < kArchives; ++a) {
    std::vector<ArchiveItem> items(std::max<size_t>(1, archiveBytes / kEntrySize));
    for (size_t e = 0; e < items.size(); ++e) {
      items[e].name = "entry" + std::to_string(e) + ".bin";
      items[e].data = Filler(kEntrySize, random);
      items[e].fileTime = static_cast<uint32_t>(random.Next());
      items[e].size = static_cast<int32_t>(kEntrySize);
    }
    const std::string name = "pack" + std::to_string(a) + ".vek";
    if (!WriteArchive(root + "/" + name, ArchiveVersion::V05, items)) return false;
    (*files)[name].size = static_cast<int32_t>(ComputeFingerprint(root + "/" + name, FingerprintStores{}).size);
  }
  return true;
}

struct Timing {
  double wall = 1e30;
  double cpu = 1e30;
};

template <typename Body>
void Measure(Timing* best, Body body) {
  const auto wallStart = std::chrono::steady_clock::now();
  const std::clock_t cpuStart = std::clock();
  body();
  const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  best->wall = std::min(best->wall, wall);
  best->cpu = std::min(best->cpu, cpu);
}

}  // namespace

int main() {
  const uint64_t totalBytes = EnvNumber("OSTREND_BENCH_COMPARE_MIB", 1024) << 20;
  const auto processors = static_cast<unsigned>(EnvNumber("OSTREND_BENCH_PROCESSORS", platform::ProcessorCount()));
  testsupport::TempDir dir;
  const std::string root = dir.Path() + "/game";
  FingerprintMap files;
  if (dir.Path().empty() || !Generate(root, totalBytes, &files)) {
    std::fprintf(stderr, "could not generate the installation under %s\n", dir.Path().c_str());
    return 1;
  }
  uint64_t listedBytes = 0;
  for (const auto& entry : files) listedBytes += static_cast<uint32_t>(entry.second.size);

  uint32_t sink = 0;
  auto baseline = [&] {
    for (const auto& entry : files) {
      std::string path = root + "\\" + entry.first;
      sink += AdlerOfFile(path);
    }
  };
  CPatcher patcher(root, "ostrend-patcher");
  size_t fingerprinted = 0;
  auto compare = [&] {
    FingerprintMap local;
    CompareLocalFiles(patcher.workers, patcher.cancelRequested, processors, local, files, root, FingerprintStores{},
                      [](float) { return true; });
    fingerprinted = local.size();
  };

  // One more comparison whose workers the window pauses for a second (as while
  // it asks the cancel question): the CPU the process burns while it only waits.
  double parkedCpu = 0, parkedWall = 0;
  {
    FingerprintMap local;
    bool paused = false, resumed = false;
    std::chrono::steady_clock::time_point wallStart;
    std::clock_t cpuStart = 0;
    CompareLocalFiles(
        patcher.workers, patcher.cancelRequested, processors, local, files, root, FingerprintStores{}, [&](float) {
          if (!paused) {
            paused = true;
            patcher.PauseAllWorkers();
            platform::SleepMs(20);  // lets a file under way finish
            wallStart = std::chrono::steady_clock::now();
            cpuStart = std::clock();
          } else if (!resumed && std::chrono::steady_clock::now() - wallStart >= std::chrono::seconds(1)) {
            resumed = true;
            parkedCpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
            parkedWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
            patcher.ResumeAllWorkers();
          }
          return true;
        });
  }

  baseline();  // brings every file into the page cache
  Timing base, comparison;
  for (int round = 0; round < kRounds; ++round) {
    Measure(&base, baseline);
    Measure(&comparison, compare);
  }

  const double mib = static_cast<double>(listedBytes) / (1 << 20);
  std::printf("installation: %zu files (%d archives), %.0f MiB; %u processors -> %u checksum workers\n",
              files.size(), kArchives, mib, processors, ChecksumWorkerCount(processors));
  std::printf("baseline read-and-Adler loop: %8.3f s wall %8.3f s CPU  (%.0f MiB/s)\n", base.wall, base.cpu,
              mib / base.wall);
  std::printf("CompareLocalFiles:            %8.3f s wall %8.3f s CPU  (%zu fingerprints)\n", comparison.wall,
              comparison.cpu, fingerprinted);
  std::printf("ratio baseline/comparison (wall): %.2fx\n", base.wall / comparison.wall);
  std::printf("CPU while waiting on workers: %.3f s = %.2f cores busy for %u workers; CPU ratio comparison/baseline %.2f\n",
              comparison.cpu, comparison.cpu / comparison.wall, ChecksumWorkerCount(processors),
              comparison.cpu / base.cpu);
  std::printf("CPU while all workers are parked and the owner polls: %.1f ms per second of waiting\n",
              parkedWall > 0 ? 1000.0 * parkedCpu / parkedWall : 0.0);
  return sink == 0x12345678u ? 2 : 0;  // keeps the baseline's work observable
}
