// Downloading one large file from nginx on loopback: KHttpSession::ReadAllToFile
// against `curl -o` for the same file from the same server, in the same run.
//
//   OSTREND_BENCH_DOWNLOAD_MIB   size of the file (default 1024)
//
// Prints the best of three rounds of each (alternating), the time ratio and the
// CPU seconds per GiB of each (ours: this process; curl: the child process).
#include <cstdint>
#include <memory>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/HttpSession.h"
#include "platform/FileSystem.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace {

constexpr int kRounds = 3;

// Both fields start at 1e30 so that the first round's std::min replaces them; after kRounds rounds
// each holds its own minimum, and the best wall time and the best CPU time may come from different
// rounds.
struct Timing {
  double wall = 1e30;
  double cpu = 1e30;
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Sums user and system seconds for who (RUSAGE_SELF or RUSAGE_CHILDREN). Children count only once
// they have been waited for, which is why Curl reads it after waitpid.
double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// Fills 1 MiB blocks with xorshift output and cuts the last write to what is left: for 1.5 MiB
// that is one full block, then 0.5 MiB. The loop stops once the stream fails, and the return value
// reports it.
bool WriteBigFile(const std::string& path, uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> block(1 << 20);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (uint64_t written = 0; written < size && out; written += block.size()) {
    for (size_t i = 0; i < block.size(); i += 8) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      std::memcpy(block.data() + i, &state, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), size - written)));
  }
  return static_cast<bool>(out);
}

// The timing covers the session setup and the file's closing. Best is updated even when the
// download fails, so main must check the result.
bool Ours(uint16_t port, const std::string& target, Timing* best) {
  auto wallStart = std::chrono::steady_clock::now();
  double cpuStart = CpuSeconds(RUSAGE_SELF);
  KHttpSession session;
  auto file = platform::Fs().Open(target, platform::OpenMode::CreateAlways);
  bool ok = file && session.Open("OSTREND_PATCHER") && session.Connect("127.0.0.1", port) &&
            session.OpenRequest("/big.bin", -1, -1) && session.ReadAllToFile(file.get(), nullptr);
  // The && chain stops at the first failing step, and the request is closed either way.
  session.CloseRequest();
  file.reset();
  best->cpu = std::min(best->cpu, CpuSeconds(RUSAGE_SELF) - cpuStart);
  best->wall = std::min(best->wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count());
  return ok;
}

bool Curl(uint16_t port, const std::string& target, Timing* best) {
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big.bin";
  std::vector<std::string> args = {"curl", "-s", "-f", "-o", target, url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto wallStart = std::chrono::steady_clock::now();
  double cpuStart = CpuSeconds(RUSAGE_CHILDREN);
  pid_t pid = 0;
  // A spawn failure returns before best is touched; after that, a failed curl still updates the
  // timing and only the return value tells.
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  best->cpu = std::min(best->cpu, CpuSeconds(RUSAGE_CHILDREN) - cpuStart);
  best->wall = std::min(best->wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  const char* sizeText = std::getenv("OSTREND_BENCH_DOWNLOAD_MIB");
  uint64_t mib = sizeText && *sizeText ? std::strtoull(sizeText, nullptr, 10) : 1024;
  // Text that strtoull cannot read gives 0 and also falls back to 1024 MiB.
  if (mib == 0 || mib >= 2048) mib = 1024;  // bodies stay below 2 GiB
  const uint64_t size = mib << 20;
  testsupport::TempDir dir;
  if (dir.Path().empty() || !WriteBigFile(dir / "big.bin", size)) {
    std::fprintf(stderr, "could not write the test file under %s\n", dir.Path().c_str());
    return 1;
  }
  testsupport::NginxServer server(dir.Path());
  if (!server.Ok()) {
    std::fprintf(stderr, "nginx: %s\n", server.Error().c_str());
    return 1;
  }
  // Warm the page cache with one untimed download.
  Timing warm;
  // Its timing goes into a Timing that is never printed; only whether curl succeeded matters here.
  if (!Curl(server.Port(), dir / "warm.bin", &warm)) {
    std::fprintf(stderr, "curl failed\n");
    return 1;
  }
  std::filesystem::remove(dir / "warm.bin");

  Timing ours, curl;
  // The rounds alternate the two downloaders so that neither always runs right after the other.
  // Each output is removed before the next download, so every round writes a new file.
  for (int round = 0; round < kRounds; ++round) {
    if (!Ours(server.Port(), dir / "ours.bin", &ours)) {
      std::fprintf(stderr, "ReadAllToFile failed\n");
      return 1;
    }
    // A true result from ReadAllToFile is not taken as complete: the length on disk must equal the
    // generated size.
    if (std::filesystem::file_size(dir / "ours.bin") != size) {
      std::fprintf(stderr, "ReadAllToFile wrote the wrong length\n");
      return 1;
    }
    std::filesystem::remove(dir / "ours.bin");
    if (!Curl(server.Port(), dir / "curl.bin", &curl)) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    std::filesystem::remove(dir / "curl.bin");
  }
  // CPU per GiB divides by the size in GiB. For the default 1024 MiB, gib is 1.0, so the figure
  // equals the CPU seconds. A 2 s download of that file shows as 512 MiB/s.
  const double gib = static_cast<double>(size) / (1 << 30);
  std::printf("download of %llu MiB from nginx on loopback, best of %d rounds\n",
              static_cast<unsigned long long>(mib), kRounds);
  std::printf("  ReadAllToFile  %.3f s  %.0f MiB/s  CPU %.3f s/GiB\n", ours.wall,
              static_cast<double>(mib) / ours.wall, ours.cpu / gib);
  std::printf("  curl -o        %.3f s  %.0f MiB/s  CPU %.3f s/GiB\n", curl.wall,
              static_cast<double>(mib) / curl.wall, curl.cpu / gib);
  std::printf("  time ratio ReadAllToFile / curl: %.2f (below 1: faster than curl)\n", ours.wall / curl.wall);
  return 0;
}
