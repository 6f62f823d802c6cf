// An update of a game-like release pair through the real ostrend-patcher,
// against nginx on loopback throttled to a player's line, each figure against
// a baseline measured in the same run:
//
// - bytes fetched with deltas against the sum of the deltas the zstd command
//   line makes of the same pairs (`zstd --patch-from`), and against the whole
//   files an update without deltas fetches;
// - the time of the update with deltas against the same update without them
//   (the release made without --previous), both through nginx's limit_rate;
//   with the CPU seconds and peak resident memory of both runs;
// - the publisher's time making the deltas against the zstd command line's.
//
// The first release holds a client program (about 1 % of its bytes changed in
// scattered places in the second) and data files of 1 MiB up to the largest
// size with small edits (a few bytes overwritten, a few inserted). Sizes come
// from the environment:
//   OSTREND_BENCH_DELTA_PROGRAM_MIB  the client program (default 150)
//   OSTREND_BENCH_DELTA_FILES        data files (default 20)
//   OSTREND_BENCH_DELTA_FILE_MIB     the largest data file (default 50)
//   OSTREND_BENCH_DELTA_RATE         bytes a second nginx sends on a connection
//                                    (default 12500000: 100 Mbit/s)
//   OSTREND_BENCH_DELTA_DIR          folder for the generated data (default: a temporary one)
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchEnv.h"
#include "bench/BenchSpawn.h"
#include "tests/support/NginxServer.h"
#include "tests/support/PatcherProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPort.h"
#include "tools/Publish.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr uint64_t kMiB = 1024 * 1024;
const char* const kLoader = "data/xigncode/xldr_ostrend_na_loader_x64.exe";
const char* const kKey = OSTREND_SOURCE_DIR "/tests/keys/TEST-ONLY-private.pk8.der";

struct Random {
  uint64_t state;
  uint64_t Next() {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  }
  void Fill(char* data, size_t size) {
    for (size_t i = 0; i < size; i += 8) {
      const uint64_t value = Next();
      std::memcpy(data + i, &value, std::min<size_t>(8, size - i));
    }
  }
};

// Program-like content: 4 KiB blocks, every other one of repeated
// instruction-like text (compressible), the others random (code and data
// that is not).
std::string Program(uint64_t size, uint64_t seed) {
  Random random{seed * 0x9E3779B97F4A7C15ull + 1};
  std::string data(size, '\0');
  for (uint64_t at = 0, block = 0; at < size; at += 4096, ++block) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(4096, size - at));
    if (block % 2) {
      random.Fill(&data[at], n);
    } else {
      char line[64];
      const int length = std::snprintf(line, sizeof line, "mov eax, [ebx+%u]; call sub_%05x; ",
                                       unsigned(random.Next() % 100), unsigned(random.Next() % 0xFFFFF));
      for (size_t i = 0; i < n; ++i) data[at + i] = line[i % static_cast<size_t>(length)];
    }
  }
  return data;
}

// About share of the bytes changed, in pieces of piece bytes spread over the file.
void ChangeScattered(std::string& data, double share, size_t piece, uint64_t seed) {
  Random random{seed * 0x2545F4914F6CDD1Dull + 3};
  const size_t pieces = std::max<size_t>(1, static_cast<size_t>(double(data.size()) * share / double(piece)));
  for (size_t i = 0; i < pieces && data.size() > piece; ++i) {
    random.Fill(&data[random.Next() % (data.size() - piece)], piece);
  }
}

// A small edit: a few bytes overwritten here and there, a few inserted.
void EditSlightly(std::string& data, uint64_t seed) {
  Random random{seed + 17};
  for (int i = 0; i < 8; ++i) random.Fill(&data[random.Next() % (data.size() - 64)], 64);
  std::string inserted(300, '\0');
  random.Fill(inserted.data(), inserted.size());
  data.insert(random.Next() % data.size(), inserted);
}

bool WriteBytes(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

using bench::Cost;
using bench::Spawn;

std::string Describe(const Cost& cost) {
  char text[128];
  std::snprintf(text, sizeof text, "%.2f s, CPU %.2f s, peak %.1f MiB", cost.seconds, cost.cpu,
                static_cast<double>(cost.peakKiB) / 1024);
  return text;
}

bool Publish(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"ostrend-publish"};
  all.insert(all.end(), args.begin(), args.end());
  std::ostringstream out, err;
  if (RunPublish(all, out, err, false) == 0) return true;
  std::fprintf(stderr, "ostrend-publish: %s\n", err.str().c_str());
  return false;
}

class CDeltaBench {
 public:
  CDeltaBench() : root(dir.Path()) {
    if (const char* chosen = std::getenv("OSTREND_BENCH_DELTA_DIR"); chosen && *chosen) {
      root = chosen;
      fs::remove_all(root);
    }
  }

  bool Run() {
    if (!Generate() || !MakeReleases() || !MeasureCommandLine()) return false;
    const uint64_t rate = EnvNumber("OSTREND_BENCH_DELTA_RATE", 12500000);
    const std::string limit = "location / { limit_rate " + std::to_string(rate) + "; }";
    nginx = std::make_unique<testsupport::NginxServer>(root + "/www", testsupport::PatcherPort(), limit);
    if (!nginx->Ok()) {
      std::fprintf(stderr, "nginx: %s\n", nginx->Error().c_str());
      return false;
    }
    Cost withDeltas, whole;
    uint64_t deltaBytes = 0, wholeBytes = 0;
    if (!Update("deltas", &withDeltas, &deltaBytes) || !Update("whole", &whole, &wholeBytes)) return false;

    std::printf("\nupdate at %.0f Mbit/s a connection (nginx limit_rate):\n", double(rate) * 8 / 1e6);
    std::printf("  with deltas:    %s, %llu bytes fetched\n", Describe(withDeltas).c_str(),
                static_cast<unsigned long long>(deltaBytes));
    std::printf("  whole files:    %s, %llu bytes fetched (baseline)\n", Describe(whole).c_str(),
                static_cast<unsigned long long>(wholeBytes));
    std::printf("  zstd --patch-from deltas of the same pairs: %llu bytes (baseline)\n",
                static_cast<unsigned long long>(cliBytes));
    std::printf("ratio: bytes fetched / zstd --patch-from deltas: %.3f (at most 1.05)\n",
                double(deltaBytes) / double(cliBytes));
    std::printf("ratio: whole-file bytes / bytes fetched with deltas: %.1f (at least 10)\n",
                double(wholeBytes) / double(deltaBytes));
    std::printf("ratio: time with deltas / time of whole files: %.3f (at most 1)\n",
                withDeltas.seconds / whole.seconds);
    std::printf("ratio: CPU with deltas / CPU of whole files: %.2f\n", withDeltas.cpu / whole.cpu);
    std::printf("ratio: peak memory with deltas / whole files: %.2f (largest file %.0f MiB)\n",
                double(withDeltas.peakKiB) / double(whole.peakKiB), double(largest) / kMiB);
    std::printf("ratio: publisher's delta time / zstd --patch-from time: %.2f (%.1f s / %.1f s)\n",
                publishDeltaSeconds / cliSeconds, publishDeltaSeconds, cliSeconds);
    return true;
  }

 private:
  bool Generate() {
    const uint64_t programSize = EnvNumber("OSTREND_BENCH_DELTA_PROGRAM_MIB", 150) * kMiB;
    const uint64_t count = EnvNumber("OSTREND_BENCH_DELTA_FILES", 20);
    const uint64_t largestData = EnvNumber("OSTREND_BENCH_DELTA_FILE_MIB", 50);
    for (const char* version : {"v1", "v2"}) {
      const std::string top = root + "/" + version;
      if (!WriteBytes(top + "/" + kLoader, "#!/bin/sh\nexit 0\n") || chmod((top + "/" + kLoader).c_str(), 0755) != 0) {
        return false;
      }
    }
    std::string program = Program(programSize, 1);
    if (!WriteBytes(root + "/v1/data/q5.exe", program)) return false;
    ChangeScattered(program, 0.01, 1000, 2);
    if (!WriteBytes(root + "/v2/data/q5.exe", program)) return false;
    largest = programSize;
    uint64_t dataBytes = 0;
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t size = (1 + (largestData - 1) * i / std::max<uint64_t>(1, count - 1)) * kMiB;
      std::string data = Program(size, 100 + i);
      const std::string name = "/data/level" + std::to_string(i) + ".dat";
      if (!WriteBytes(root + "/v1" + name, data)) return false;
      EditSlightly(data, i);
      if (!WriteBytes(root + "/v2" + name, data)) return false;
      dataBytes += size;
    }
    std::printf("release pair: a client program of %.0f MiB (1 %% changed), %llu data files of %.0f MiB in all "
                "(small edits)\n",
                double(programSize) / kMiB, static_cast<unsigned long long>(count), double(dataBytes) / kMiB);
    return true;
  }

  bool MakeReleases() {
    fs::create_directories(root + "/www/Ostrend/PatchPath");
    if (!Publish({"release", "--key", kKey, "--packing", "1", "--client", "1", "--serial", "1", root + "/v1",
                  root + "/www/r1"}) ||
        !Publish({"release", "--key", kKey, "--packing", "1", "--client", "2", "--serial", "2", root + "/v2",
                  root + "/www/r2whole"})) {
      return false;
    }
    const auto start = std::chrono::steady_clock::now();
    if (!Publish({"release", "--key", kKey, "--packing", "1", "--client", "2", "--serial", "2", "--previous",
                  root + "/www/r1", root + "/v2", root + "/www/r2deltas"})) {
      return false;
    }
    const double withDeltas = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The release's own work (copies, fingerprints, digests) as the release without deltas took it.
    const auto again = std::chrono::steady_clock::now();
    if (!Publish({"release", "--key", kKey, "--packing", "1", "--client", "2", "--serial", "2", root + "/v2",
                  root + "/www/r2again"})) {
      return false;
    }
    publishDeltaSeconds =
        withDeltas - std::chrono::duration<double>(std::chrono::steady_clock::now() - again).count();
    fs::remove_all(root + "/www/r2again");
    return true;
  }

  // The zstd command line's deltas of every changed file, default settings.
  bool MeasureCommandLine() {
    const std::string out = root + "/cli.zst";
    for (const auto& entry : fs::recursive_directory_iterator(root + "/v2")) {
      if (!entry.is_regular_file()) continue;
      const std::string name = fs::relative(entry.path(), root + "/v2").string();
      const std::string older = root + "/www/r1/" + name;
      const std::string newer = root + "/www/r2deltas/" + name;
      std::ifstream a(older, std::ios::binary), b(newer, std::ios::binary);
      if (std::string(std::istreambuf_iterator<char>(a), {}) == std::string(std::istreambuf_iterator<char>(b), {})) {
        continue;
      }
      const Cost cost = Spawn({"zstd", "-q", "-f", "--patch-from=" + older, newer, "-o", out});
      if (cost.status != 0) {
        std::fprintf(stderr, "zstd --patch-from failed on %s\n", name.c_str());
        return false;
      }
      cliSeconds += cost.seconds;
      cliBytes += fs::file_size(out);
    }
    fs::remove(out);
    return true;
  }

  // One update of a copy of the first release to release, served at the
  // patch path; *bytes gets the body bytes nginx sent for the files.
  bool Update(const std::string& release, Cost* cost, uint64_t* bytes) {
    fs::remove_all(root + "/install");
    fs::copy(root + "/v1", root + "/install", fs::copy_options::recursive);
    const std::string url = "http://127.0.0.1/" + std::string(release == "deltas" ? "r2deltas" : "r2whole");
    if (!Publish({"patch-path", url, root + "/www/Ostrend/PatchPath/PatchPath_64.dat"})) return false;
    const size_t before = nginx->Requests().size();
    const std::vector<std::string> environment = testsupport::PrivateEnvironment(root);
    fs::create_directories(root + "/runtime");
    fs::remove_all(root + "/state");
    *cost = Spawn({OSTREND_PATCHER}, root + "/install", &environment);
    if (cost->status != 0) {
      std::fprintf(stderr, "the patcher failed (%d) on %s; its log is in %s/state\n", cost->status, release.c_str(),
                   root.c_str());
      return false;
    }
    *bytes = 0;
    const auto requests = nginx->Requests(before + 1);
    for (size_t i = before; i < requests.size(); ++i) {
      const std::string& uri = requests[i].uri;
      const bool document = uri.ends_with(".xml") || uri.ends_with(".sig") || uri.find("/PatchPath/") != std::string::npos;
      if (!document) *bytes += static_cast<uint64_t>(requests[i].bytesSent);
    }
    return true;
  }

  testsupport::TempDir dir;
  std::string root;
  std::unique_ptr<testsupport::NginxServer> nginx;
  uint64_t largest = 0;
  uint64_t cliBytes = 0;
  double cliSeconds = 0, publishDeltaSeconds = 0;
};

}  // namespace

int main() {
  CDeltaBench bench;
  return bench.Run() ? 0 : 1;
}
