// A whole installation through the real ostrend-patcher, against nginx on
// loopback, each figure against a baseline measured in the same run:
//
// (a) a fresh installation (everything missing) against curl fetching the same
//     URLs over one connection to the same disk followed by `sync` (the same
//     durability as the patcher's), against curl alone, and against aria2c
//     with as many connections as the patcher used: time, CPU seconds, peak
//     resident memory; and, for a release of small files only (FILE_KIB, no
//     archives), the rate of the first tenth of the files against that of
//     the last tenth, read from the patcher's own status lines (it hands the
//     files out in the byte order of their names);
// (b) a second run with everything up to date against reading every file once
//     in 1 MiB blocks into ISA-L's Adler-32: with the media cache cold (the
//     option store removed), with and without the installation's pages in the
//     system's cache (the same on both sides), then with both warm;
// (c) an update with about 1 % of the bytes changed across plain files and
//     archive entries: bytes fetched / bytes changed, and time against cp of
//     the changed files (the first copy, and the better of two) plus curl of
//     the changed bytes, without and with a sync after them (the patcher's
//     result is on disk when it ends);
// (d) the patcher's CPU while it waits on one file sent at 10 MiB/s against
//     curl --limit-rate 10M fetching the same file.
//
// The release is generated: plain files from 1 KiB up to 200 MiB, media files
// (".ogg", ".avi"), archives of entries from 4 KiB to 1 MiB, a client and a
// loader stand-in that ends at once. Sizes come from the environment:
//   OSTREND_BENCH_INSTALL_FILES      plain and media files (default 20000)
//   OSTREND_BENCH_INSTALL_MIB        bytes in all (default 8192), half of them in archives
//   OSTREND_BENCH_INSTALL_ARCHIVES   archives (default 20; 0 for none)
//   OSTREND_BENCH_INSTALL_FILE_KIB   "LOW-HIGH": every plain file from LOW to HIGH KiB
//                                    (evenly spread in magnitude), none large; the
//                                    default mixes large files with files of 1 KiB to 1 MiB
//   OSTREND_BENCH_INSTALL_FOLDERS    folders the small files are spread over (default
//                                    97 folders of 13 each)
//   OSTREND_BENCH_INSTALL_SCENARIOS  letters of the scenarios to run (default "abcd");
//                                    without "a" the installation is copied in place
//   OSTREND_BENCH_INSTALL_ARIA2C     0 leaves aria2c out of (a) (it takes minutes over
//                                    many small files)
//   OSTREND_BENCH_INSTALL_DIR        folder for the generated data (default: a temporary one)
//   OSTREND_BENCH_INSTALL_PROFILE    a folder: every patcher run is recorded there by
//                                    `perf record` (its figures then include perf's cost)
//   OSTREND_BENCH_INSTALL_HEAPTRACK  a folder: every patcher run is recorded there by
//                                    `heaptrack` (where its memory peaks, and in what)
//   OSTREND_BENCH_INSTALL_KEEP       1 keeps the release and the installation in that
//                                    folder (to profile the patcher on them afterwards)
//   OSTREND_BENCH_INSTALL_PROCESSORS the number of processors the patcher goes by
//                                    (default: this machine's); its worker count
//                                    follows it, so a machine with 2 shows here what
//                                    the 2 workers of one with 4 do on its 2 (a test
//                                    build only: OSTREND_TEST_PROCESSORS)
//
// nginx serves on the port compiled into the patcher, as the tests do.
#include <cstdint>
#include <fcntl.h>
#include <initializer_list>
#include <iterator>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/types.h>
#include <system_error>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/Procedure.h"
#include "archive/Adler32.h"
#include "archive/ArchiveFormat.h"
#include "archive/FileFingerprint.h"
#include "archive/Fingerprint.h"
#include "archive/Sha1.h"
#include "archive/StrongDigest.h"
#include "bench/BenchEnv.h"
#include "bench/BenchSpawn.h"
#include "platform/System.h"
#include "tests/support/NginxServer.h"
#include "tests/support/PatcherProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPort.h"
#include "tools/Publish.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr uint64_t kKiB = 1024, kMiB = 1024 * 1024;
const char* const kLoader = "data/xigncode/xldr_Ostrend_NA_loader_x64.exe";

// Deterministic bytes: the same seed gives the same content.
void Fill(std::string& data, uint64_t seed) {
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull;
  for (size_t i = 0; i < data.size(); i += 8) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    const size_t n = std::min<size_t>(8, data.size() - i);
    std::memcpy(&data[i], &state, n);
  }
}
std::string Bytes(uint64_t size, uint64_t seed) {
  std::string data(size, '\0');
  Fill(data, seed);
  return data;
}

bool WriteBytes(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

// Writes size bytes of seed's content in blocks (large files are not held whole).
bool WriteGenerated(const std::string& path, uint64_t size, uint64_t seed) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block;
  for (uint64_t at = 0, part = 0; at < size; at += block.size(), ++part) {
    block.resize(std::min<uint64_t>(size - at, 16 * kMiB));
    Fill(block, seed * 1000003 + part);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  return static_cast<bool>(out);
}

struct PlainFile {
  std::string name;  // relative, slash form, lower case
  uint64_t size = 0;
  uint64_t seed = 0;
};
struct Archive {
  std::string name;
  uint64_t seed = 0;
  std::vector<uint64_t> entrySizes;
};

std::vector<ArchiveItem> ArchiveItems(const Archive& archive, const std::vector<bool>* changed = nullptr) {
  std::vector<ArchiveItem> items(archive.entrySizes.size());
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].name = "data\\part" + std::to_string(i / 100) + "\\entry" + std::to_string(i) + ".bin";
    const uint64_t seed = archive.seed * 100003 + i + (changed && (*changed)[i] ? 7777777 : 0);
    items[i].data = Bytes(archive.entrySizes[i], seed);
    items[i].size = static_cast<int32_t>(archive.entrySizes[i]);
    items[i].fileTime = static_cast<uint32_t>(seed);
    items[i].mappedId = std::to_string(i);
  }
  return items;
}

using bench::Cost;
using bench::Spawn;

// CPU seconds this process spends in body.
template <typename Body>
double CpuOf(Body body) {
  struct rusage before {}, after {};
  getrusage(RUSAGE_SELF, &before);
  body();
  getrusage(RUSAGE_SELF, &after);
  auto cpu = [](const struct rusage& u) {
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  return cpu(after) - cpu(before);
}

std::string Describe(const Cost& cost) {
  char text[160];
  std::snprintf(text, sizeof text, "%.2f s, CPU %.2f s (system %.2f s), peak %.1f MiB", cost.seconds, cost.cpu,
                cost.system, static_cast<double>(cost.peakKiB) / 1024);
  return text;
}

void Ratio(const char* what, const Cost& ours, const Cost& theirs) {
  std::printf("    %-44s time %.2f  CPU %.2f  peak memory %.2f\n", what, ours.seconds / theirs.seconds,
              ours.cpu / std::max(theirs.cpu, 1e-3),
              static_cast<double>(ours.peakKiB) / static_cast<double>(std::max(theirs.peakKiB, 1L)));
}

class Bench {
 public:
  Bench() {
    if (const char* range = std::getenv("OSTREND_BENCH_INSTALL_FILE_KIB"); range && *range) {
      unsigned long low = 0, high = 0;
      if (std::sscanf(range, "%lu-%lu", &low, &high) == 2 && low > 0 && high >= low) {
        smallLow = low * kKiB;
        smallHigh = high * kKiB;
        largeFiles = false;
      } else {
        std::fprintf(stderr, "OSTREND_BENCH_INSTALL_FILE_KIB=%s is not LOW-HIGH; ignored\n", range);
      }
    }
    const char* place = std::getenv("OSTREND_BENCH_INSTALL_DIR");
    root = place && *place ? std::string(place) : temp.Path();
    fs::create_directories(root);
    const char* letters = std::getenv("OSTREND_BENCH_INSTALL_SCENARIOS");
    scenarios = letters && *letters ? letters : "abcd";
  }

  bool Wants(char letter) const { return scenarios.find(letter) != std::string::npos; }

  // The client's files and archives, then the signed release and the patch-path file.
  bool MakeRelease() {
    const uint64_t fileCount = EnvNumber("OSTREND_BENCH_INSTALL_FILES", 20000);
    const uint64_t total = EnvNumber("OSTREND_BENCH_INSTALL_MIB", 8192) * kMiB;
    const char* archivesText = std::getenv("OSTREND_BENCH_INSTALL_ARCHIVES");
    const uint64_t archiveCount =
        archivesText && std::strcmp(archivesText, "0") == 0 ? 0 : EnvNumber("OSTREND_BENCH_INSTALL_ARCHIVES", 20);
    const uint64_t folderCount = EnvNumber("OSTREND_BENCH_INSTALL_FOLDERS", 0);
    uint64_t seed = 1;
    // Large plain files, cycling through falling sizes up to a quarter of the
    // bytes; then small ones (1 KiB to 1 MiB, evenly spread in magnitude).
    const uint64_t sizes[] = {200, 100, 50, 20, 10, 5, 2, 1};
    uint64_t largeLeft = largeFiles ? total / 4 : 0;
    for (bool placed = largeFiles; placed && files.size() < fileCount / 2;) {
      placed = false;
      for (uint64_t mib : sizes) {
        if (mib * kMiB > largeLeft || files.size() >= fileCount / 2) continue;
        const std::string extension = files.size() % 7 == 3 ? ".avi" : ".dat";
        files.push_back({"data/large/big" + std::to_string(files.size()) + extension, mib * kMiB, seed++});
        largeLeft -= mib * kMiB;
        placed = true;
      }
    }
    const size_t largeCount = files.size();
    uint64_t state = 12345;
    auto random = [&] {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    std::vector<double> small;
    double smallSum = 0;
    for (uint64_t i = largeCount; i < fileCount; ++i) {
      small.push_back(std::exp(std::log(double(smallLow)) + random() * std::log(double(smallHigh) / double(smallLow))));
      smallSum += small.back();
    }
    const double budget = static_cast<double>(total / 2 - (total / 4 - largeLeft));
    // Only the mixed release is scaled to its budget; a range is kept as asked.
    const double scale = largeFiles && smallSum > budget ? budget / smallSum : 1.0;
    for (size_t i = 0; i < small.size(); ++i) {
      const std::string extension = i % 25 == 7 ? ".ogg" : ".dat";
      const std::string folder = folderCount ? "data/d" + std::to_string(i % folderCount) + "/"
                                             : "data/d" + std::to_string(i % 97) + "/s" + std::to_string(i / 97 % 13) + "/";
      files.push_back({folder + "small" + std::to_string(i) + extension,
                       std::max<uint64_t>(kKiB, static_cast<uint64_t>(small[i] * scale)), seed++});
    }
    files.push_back({"data/q5.exe", 64 * kKiB, seed++});
    // Archives: half the bytes, sizes from half to one and a half times their mean.
    const uint64_t archiveMean = archiveCount ? total / 2 / archiveCount : 0;
    for (uint64_t a = 0; a < archiveCount; ++a) {
      Archive archive{"data/pack" + std::to_string(a) + ".vek", seed++, {}};
      const auto size = static_cast<uint64_t>(static_cast<double>(archiveMean) * (0.5 + random()));
      for (uint64_t sum = 0; sum < size;) {
        const auto entry = static_cast<uint64_t>(std::exp(std::log(4.0 * kKiB) + random() * std::log(256.0)));
        archive.entrySizes.push_back(entry);
        sum += entry;
      }
      archives.push_back(archive);
    }

    const std::string source = root + "/source";
    for (const PlainFile& file : files) {
      if (!WriteGenerated(source + "/" + file.name, file.size, file.seed)) return false;
      plainBytes += file.size;
    }
    for (const Archive& archive : archives) {
      if (!WriteArchive(source + "/" + archive.name, ArchiveVersion::V07, ArchiveItems(archive))) return false;
      archiveBytes += fs::file_size(source + "/" + archive.name);
    }
    const std::string release = Release();
    fs::create_directories(root + "/www/Ostrend/PatchPath");
    std::ostringstream out, err;
    if (RunPublish({"ostrend-publish", "release", "--key", OSTREND_SOURCE_DIR "/tests/keys/TEST-ONLY-private.pk8.der",
                    "--packing", "1", "--client", "1", source, release},
                   out, err, false) != 0 ||
        RunPublish({"ostrend-publish", "patch-path", "http://127.0.0.1/Ostrend/Patch",
                    root + "/www/Ostrend/PatchPath/PatchPath_64.dat"},
                   out, err, false) != 0) {
      std::fprintf(stderr, "ostrend-publish: %s\n", err.str().c_str());
      return false;
    }
    // The source stays until the end: a folder of this size deleted just
    // before a run would have the file system skip its freed inodes while it
    // makes the run's files (ext4 avoids reusing an inode for half a minute
    // after its deletion), which is no cost of the program measured.
    std::printf("release: %zu plain and media files (%.0f MiB, %zu of 1 MiB or more), %zu archives (%.0f MiB)\n",
                files.size(), double(plainBytes) / kMiB, largeCount, archives.size(), double(archiveBytes) / kMiB);
    return true;
  }

  std::string Release() const { return root + "/www/Ostrend/Patch"; }
  std::string Install(const std::string& name = "") const { return root + "/install/" + name; }
  std::string Url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(testsupport::PatcherPort()) + "/Ostrend/Patch/" + name;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const PlainFile& file : files) names.push_back(file.name);
    for (const Archive& archive : archives) names.push_back(archive.name);
    return names;
  }

  bool Serve(const std::string& extra = "") {
    nginx.reset();
    nginx = std::make_unique<testsupport::NginxServer>(root + "/www", testsupport::PatcherPort(), extra);
    if (!nginx->Ok()) std::fprintf(stderr, "nginx: %s\n", nginx->Error().c_str());
    return nginx->Ok();
  }

  std::vector<std::string> Environment() const { return testsupport::PrivateEnvironment(root); }

  // An installation folder holding only the loader stand-in.
  bool EmptyInstall() {
    fs::remove_all(Install());
    return WriteBytes(Install(kLoader), "#!/bin/sh\nexit 0\n") &&
           chmod(Install(kLoader).c_str(), 0755) == 0;
  }

  Cost RunPatcher(const char* what) {
    fs::create_directories(root + "/runtime");
    const std::vector<std::string> environment = Environment();
    const size_t before = nginx->Requests().size();
    std::vector<std::string> command = {OSTREND_PATCHER};
    std::string name = what;  // of a recording
    std::replace(name.begin(), name.end(), ' ', '-');
    std::replace(name.begin(), name.end(), ',', '-');
    if (const char* profile = std::getenv("OSTREND_BENCH_INSTALL_PROFILE"); profile && *profile) {
      command.insert(command.begin(), {"perf", "record", "-q", "-g", "-o", std::string(profile) + "/" + name + ".data", "--"});
    }
    if (const char* heap = std::getenv("OSTREND_BENCH_INSTALL_HEAPTRACK"); heap && *heap) {
      command.insert(command.begin(), {"heaptrack", "-o", std::string(heap) + "/" + name});
    }
    Cost cost = SpawnWatched(command, environment);
    if (cost.status != 0) {
      std::fprintf(stderr, "%s: the patcher ended with %d\n", what, cost.status);
      std::ifstream out(root + "/patcher.out");
      std::fprintf(stderr, "%s\n", std::string(std::istreambuf_iterator<char>(out), {}).substr(0, 4000).c_str());
    }
    const auto logged = nginx->Requests(before + 1);
    lastRequests.assign(logged.begin() + static_cast<std::ptrdiff_t>(std::min(before, logged.size())), logged.end());
    return cost;
  }

  // Spawn with the patcher's output read as it comes through a named pipe:
  // each status line ("FILE : ...") is kept with the seconds since the start
  // at which it arrived, and everything goes to patcher.out.
  Cost SpawnWatched(const std::vector<std::string>& command, const std::vector<std::string>& environment) {
    statusLines.clear();
    const std::string pipe = root + "/patcher.pipe";
    fs::remove(pipe);
    if (mkfifo(pipe.c_str(), 0600) != 0) return Spawn(command, Install(), &environment, root + "/patcher.out");
    // This process holds the writing end too, so that the reader sees the end
    // only once the patcher and this process have closed it.
    const int reading = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int writing = reading < 0 ? -1 : open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    if (writing < 0) {
      if (reading >= 0) close(reading);
      return Spawn(command, Install(), &environment, root + "/patcher.out");
    }
    fcntl(reading, F_SETFL, fcntl(reading, F_GETFL) & ~O_NONBLOCK);
    const auto start = std::chrono::steady_clock::now();
    std::thread reader([&] {
      std::ofstream out(root + "/patcher.out", std::ios::binary | std::ios::trunc);
      std::string pending;
      char block[65536];
      for (ssize_t n; (n = read(reading, block, sizeof block)) > 0;) {
        const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        out.write(block, n);
        pending.append(block, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
          if (pending.compare(0, 7, "FILE : ") == 0) statusLines.emplace_back(at, pending.substr(7, end - 7));
        }
      }
    });
    Cost cost = Spawn(command, Install(), &environment, pipe);
    close(writing);
    reader.join();
    close(reading);
    fs::remove(pipe);
    return cost;
  }

  // The rate of the first tenth of the jobs and that of the last tenth, read
  // from the last run's status lines: jobs are handed out in the byte order of
  // their names, so the last name a line shows tells how many were handed out.
  void PrintTenths() const {
    std::vector<std::string> jobs;
    for (std::string name : Names()) {
      std::replace(name.begin(), name.end(), '/', '\\');
      jobs.push_back(name);
    }
    std::sort(jobs.begin(), jobs.end());
    const size_t tenth = jobs.size() / 10;
    if (tenth < 10 || statusLines.empty()) return;
    // When the handed-out count first reached at least n; the last line (all handed out, none left) ends.
    double first = -1, reachedTenth = -1, reachedNine = -1;
    for (const auto& [at, line] : statusLines) {
      size_t handed = 0;
      std::istringstream names(line);
      for (std::string name; std::getline(names, name, '/');) {
        const auto found = std::lower_bound(jobs.begin(), jobs.end(), name);
        if (found != jobs.end() && *found == name) handed = std::max<size_t>(handed, size_t(found - jobs.begin()) + 1);
      }
      if (handed == 0) continue;
      if (first < 0) first = at;
      if (reachedTenth < 0 && handed >= tenth) reachedTenth = at;
      if (reachedNine < 0 && handed >= jobs.size() - tenth) reachedNine = at;
    }
    const double end = statusLines.back().first;
    if (first < 0 || reachedTenth <= first || reachedNine < 0 || end <= reachedNine) {
      std::printf("    rates of the first and the last tenth: too few status lines to tell\n");
      return;
    }
    const double firstRate = double(tenth) / (reachedTenth - first);
    const double lastRate = double(tenth) / (end - reachedNine);
    std::printf("    files per second, first tenth %.0f, last tenth %.0f (%zu files each, from the status lines)\n",
                firstRate, lastRate, tenth);
    std::printf("    ratio last tenth / first tenth: %.2f\n", lastRate / firstRate);
  }

  int64_t LastBytes() const {
    int64_t bytes = 0;
    for (const auto& request : lastRequests) bytes += request.bytesSent;
    return bytes;
  }

  // (a)
  bool FreshInstall() {
    if (!EmptyInstall()) return false;
    // Every run starts with nothing of the runs before it left to write.
    Spawn({"sync"});
    const Cost ours = RunPatcher("fresh installation");
    if (ours.status != 0) return false;
    const size_t connections = testsupport::NginxServer::Connections(lastRequests);
    const int64_t fetched = LastBytes();

    std::ofstream curlList(root + "/curl.list"), ariaList(root + "/aria.list");
    for (const std::string& name : Names()) {
      curlList << "url = \"" << Url(name) << "\"\noutput = \"" << root << "/curl/" << name << "\"\n";
      ariaList << Url(name) << "\n  out=" << name << "\n";
    }
    curlList.close();
    ariaList.close();
    fs::remove_all(root + "/curl");
    // curl writes into memory in the state the patcher found: free. Left in the
    // page cache, the installation's pages would be taken back for curl's, and
    // where freed memory goes back to a virtual machine's host (free page
    // reporting), writing into it costs several seconds of system time a GiB
    // that memory taken back from the cache does not.
    Spawn({"sync"});
    EvictInstallation();
    const Cost curl = Spawn({"curl", "-s", "-f", "--create-dirs", "-K", root + "/curl.list"});
    const Cost synced = Spawn({"sync"});
    Cost curlSync = curl;
    curlSync.seconds += synced.seconds;
    curlSync.cpu += synced.cpu;
    curlSync.system += synced.system;
    fs::remove_all(root + "/curl");
    Spawn({"sync"});
    const std::string jobs = std::to_string(std::max<size_t>(1, connections));
    const char* ariaWanted = std::getenv("OSTREND_BENCH_INSTALL_ARIA2C");
    const bool withAria = !(ariaWanted && std::strcmp(ariaWanted, "0") == 0);
    const Cost aria = !withAria ? Cost{} : Spawn({"aria2c", "-q", "-i", root + "/aria.list", "-d", root + "/aria", "-j", jobs, "-x", "1",
                             "--allow-overwrite=true", "--auto-file-renaming=false", "--file-allocation=none",
                             "--console-log-level=error", "--log-level=error", "--log=" + root + "/aria.log"});
    fs::remove_all(root + "/aria");
    if (curl.status != 0) {
      std::fprintf(stderr, "curl ended with %d\n", curl.status);
      return false;
    }
    std::printf("(a) fresh installation, %.0f MiB fetched by the patcher on %zu connections\n",
                double(fetched) / kMiB, connections);
    std::printf("    patcher %s\n    curl, one connection, then sync %s (sync %.2f s)\n"
                "    curl, one connection %s\n",
                Describe(ours).c_str(), Describe(curlSync).c_str(), synced.seconds, Describe(curl).c_str());
    if (withAria) std::printf("    aria2c, %s connections %s\n", jobs.c_str(), Describe(aria).c_str());
    Ratio("ratios patcher / (curl + sync):", ours, curlSync);
    Ratio("ratios patcher / curl:", ours, curl);
    if (withAria && aria.status == 0) {
      Ratio("ratios patcher / aria2c:", ours, aria);
    } else if (withAria) {
      std::printf("    aria2c ended with %d (its log: %s/aria.log): no ratio\n", aria.status, root.c_str());
    }
    // Files of one kind only: in the mixed release the archives come last.
    if (!largeFiles && archives.empty()) PrintTenths();
    return true;
  }

  // Puts the release's files in place without the patcher.
  bool CopyInstall() {
    if (!EmptyInstall()) return false;
    for (const std::string& name : Names()) {
      fs::create_directories(fs::path(Install(name)).parent_path());
      std::error_code error;
      fs::copy_file(Release() + "/" + name, Install(name), fs::copy_options::overwrite_existing, error);
      if (error) return false;
    }
    return true;
  }

  // The floor of (b): every file read once in 1 MiB blocks into Adler-32.
  Cost ReadEveryFile() {
    Cost cost;
    struct rusage before {}, after {};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    std::vector<char> block(kMiB);
    uint32_t sum = 0;
    for (const std::string& name : Names()) {
      const int fd = open(Install(name).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return cost;
      uint32_t adler = kAdlerInitial;
      for (ssize_t n; (n = read(fd, block.data(), block.size())) > 0;) adler = AdlerUpdate(adler, block.data(), size_t(n));
      close(fd);
      sum ^= adler;
    }
    cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    auto cpu = [](const struct rusage& u) {
      return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    cost.cpu = cpu(after) - cpu(before);
    cost.peakKiB = 1024 + static_cast<long>(sum & 1);  // the block; not compared
    cost.status = 0;
    return cost;
  }

  // Drops the installation's pages from the system's cache, so that the next
  // reader takes them from the disk. The pages must be clean (synced) first.
  void EvictInstallation() {
    for (const std::string& name : Names()) {
      const int fd = open(Install(name).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      close(fd);
    }
  }

  // (b) Each side of a ratio starts from the same state of the system's page
  // cache: whatever (a) or (c) left there would otherwise favour whichever
  // reader comes second. Three patcher runs: without the patcher's media cache
  // and without the installation's pages; without the media cache, the pages
  // kept; with both.
  bool UpToDate() {
    // What the installation's copy left unwritten goes to disk first: the
    // patcher's own flushes would otherwise wait for it, and only clean pages
    // can be dropped.
    Spawn({"sync"});
    fs::remove_all(root + "/config");
    EvictInstallation();
    const Cost cold = RunPatcher("up to date, media cache and page cache cold");
    fs::remove_all(root + "/config");
    const Cost mediaCold = RunPatcher("up to date, media cache cold");
    const Cost warm = RunPatcher("up to date, media cache warm");
    EvictInstallation();
    const Cost floorCold = ReadEveryFile();
    const Cost floorWarm = ReadEveryFile();
    for (const Cost* cost : {&cold, &mediaCold, &warm, &floorCold, &floorWarm}) {
      if (cost->status != 0) return false;
    }
    upToDateCpu = warm.cpu;
    const double count = double(files.size() + archives.size());
    auto patcher = [count](const char* what, const Cost& cost) {
      std::printf("    patcher, %s %s (%.1f us per file)\n", what, Describe(cost).c_str(), cost.seconds / count * 1e6);
    };
    std::printf("(b) everything up to date, %.0f files\n", count);
    patcher("media cache and page cache cold", cold);
    patcher("media cache cold, page cache warm", mediaCold);
    patcher("media cache and page cache warm", warm);
    std::printf("    reading every file once in 1 MiB blocks into Adler-32, page cache cold %.2f s, CPU %.2f s\n",
                floorCold.seconds, floorCold.cpu);
    std::printf("    reading every file once in 1 MiB blocks into Adler-32, page cache warm %.2f s, CPU %.2f s\n",
                floorWarm.seconds, floorWarm.cpu);
    std::printf("    ratios patcher / reading: both caches cold %.2f; media cache cold %.2f; both warm %.2f\n",
                cold.seconds / floorCold.seconds, mediaCold.seconds / floorWarm.seconds, warm.seconds / floorWarm.seconds);
    return true;
  }

  // (c)
  bool Update() {
    uint64_t state = 777;
    auto random = [&] {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      return state;
    };
    const uint64_t goal = (plainBytes + archiveBytes) / 100;
    uint64_t changedBytes = 0;
    std::vector<std::string> changedFiles;
    std::ofstream curlList(root + "/curl.list");
    // Half the changed bytes in plain files, replaced whole.
    for (size_t tries = 0; changedBytes < goal / 2 && tries < files.size() * 4; ++tries) {
      PlainFile& file = files[random() % files.size()];
      if (file.size > goal / 2 - changedBytes || file.name == "data/q5.exe") continue;
      if (std::find(changedFiles.begin(), changedFiles.end(), file.name) != changedFiles.end()) continue;
      if (!WriteGenerated(Install(file.name), file.size, file.seed + 999999)) return false;
      changedFiles.push_back(file.name);
      changedBytes += file.size;
      curlList << "url = \"" << Url(file.name) << "\"\noutput = \"" << root << "/curl/" << file.name << "\"\n";
    }
    // The rest in archive entries, in runs of a few entries spread over every archive.
    size_t rangeCount = 0;
    for (const Archive& archive : archives) {
      std::vector<bool> changed(archive.entrySizes.size(), false);
      const uint64_t share = (goal - std::min(goal, changedBytes)) / std::max<size_t>(1, archives.size());
      uint64_t archiveChanged = 0;
      for (size_t tries = 0; archiveChanged < share && tries < changed.size(); ++tries) {
        const size_t first = random() % changed.size();
        for (size_t i = first; i < std::min(changed.size(), first + 3); ++i) {
          if (!changed[i]) changed[i] = true, archiveChanged += archive.entrySizes[i];
        }
      }
      if (archiveChanged == 0) continue;
      const std::vector<ArchiveItem> items = ArchiveItems(archive, &changed);
      if (!WriteArchive(Install(archive.name), ArchiveVersion::V07, items)) return false;
      changedFiles.push_back(archive.name);
      changedBytes += archiveChanged;
      // The changed runs as ranges of the server's copy.
      uint64_t offset = fs::file_size(Release() + "/" + archive.name);
      for (const uint64_t size : archive.entrySizes) offset -= size;
      for (size_t i = 0; i < changed.size();) {
        if (!changed[i]) {
          offset += archive.entrySizes[i++];
          continue;
        }
        const uint64_t start = offset;
        for (; i < changed.size() && changed[i]; ++i) offset += archive.entrySizes[i];
        curlList << "next\nurl = \"" << Url(archive.name) << "\"\nrange = " << start << "-" << offset - 1
                 << "\noutput = \"" << root << "/curl/range" << rangeCount++ << "\"\n";
      }
    }
    curlList.close();

    Spawn({"sync"});  // the changes above are not the patcher's to write
    const Cost ours = RunPatcher("update");
    if (ours.status != 0) return false;
    int64_t fetched = 0;
    for (const auto& request : lastRequests) {
      if (request.uri.find("/Ostrend/Patch/") == 0 && request.uri.find(".xml") == std::string::npos) {
        fetched += request.bytesSent;
      }
    }
    const std::string scratch = root + "/scratch";
    fs::create_directories(scratch);
    std::vector<std::string> cp = {"cp"};
    for (const std::string& name : changedFiles) cp.push_back(Install(name));
    cp.push_back(scratch);
    fs::remove_all(root + "/curl");
    // Two copies. The first writes into memory in the state the patcher
    // found: free for a while. The second writes into what the first freed a
    // moment before, which on a virtual machine whose host takes freed memory
    // back can be ten times as fast (the first copy after the patcher's run was
    // seen taking 1.6 s against 0.14 s for the next). The patcher is set
    // against both.
    Cost first, copy;
    for (int round = 0; round < 2; ++round) {
      fs::remove_all(scratch);
      fs::create_directories(scratch);
      Spawn({"sync"});
      const Cost once = Spawn(cp);
      if (round == 0) first = once;
      if (round == 0 || once.seconds < copy.seconds) copy = once;
    }
    const Cost curl = Spawn({"curl", "-s", "-f", "--create-dirs", "-K", root + "/curl.list"});
    // The patcher's changes are on disk when it ends; the copies' are after a sync.
    const Cost synced = Spawn({"sync"});
    fs::remove_all(scratch);
    fs::remove_all(root + "/curl");
    if (first.status != 0 || copy.status != 0 || curl.status != 0) {
      std::fprintf(stderr, "cp ended with %d and %d, curl with %d\n", first.status, copy.status, curl.status);
      return false;
    }
    std::printf("(c) update: %.1f MiB changed in %zu files (%zu archive ranges); %.1f MiB of file data fetched\n",
                double(changedBytes) / kMiB, changedFiles.size(), rangeCount, double(fetched) / kMiB);
    std::printf("    patcher %s\n    cp of the changed files, first copy %s\n"
                "    cp of the changed files, better of two %s\n    curl of the changed bytes %.2f s, then sync %.2f s\n",
                Describe(ours).c_str(), Describe(first).c_str(), Describe(copy).c_str(), curl.seconds, synced.seconds);
    std::printf("    bytes fetched (files, header and table reads included) / bytes changed: %.4f\n",
                double(fetched) / double(changedBytes));
    for (const auto& [what, baseline] : {std::pair<const char*, const Cost*>{"first copy", &first}, {"better of two", &copy}}) {
      std::printf("    ratio patcher / (cp + curl), %s: %.2f; patcher / (cp + curl + sync): %.2f\n", what,
                  ours.seconds / (baseline->seconds + curl.seconds),
                  ours.seconds / (baseline->seconds + curl.seconds + synced.seconds));
    }
    return true;
  }

  // (d)
  bool Idle() {
    // The largest plain file, missing, sent at 10 MiB/s.
    const PlainFile* big = &files.front();
    for (const PlainFile& file : files) {
      if (file.size > big->size) big = &file;
    }
    fs::remove(Install(big->name));
    if (!Serve("limit_rate 10m;")) return false;
    const Cost ours = RunPatcher("throttled");
    const Cost curl = Spawn({"curl", "-s", "-f", "--limit-rate", "10M", "-o", root + "/throttled", Url(big->name)});
    fs::remove(root + "/throttled");
    if (ours.status != 0 || curl.status != 0) return false;
    std::printf("(d) one file of %.0f MiB sent at 10 MiB/s\n", double(big->size) / kMiB);
    std::printf("    patcher %s\n    curl --limit-rate 10M %s\n", Describe(ours).c_str(), Describe(curl).c_str());
    // The patcher also fingerprints the installation first ((b) measured that)
    // and checks the file it fetched (its checksum, its SHA-1 and the SHA-256
    // that the release manifest lists, measured here).
    const double checking = CpuOf([&] {
      CSHA1 hasher;
      std::string digest;
      return ComputeFingerprint(Install(big->name), FingerprintStores{}).size >= 0 &&
             hasher.HashFile(Install(big->name)) && FileSha256(Install(big->name), &digest);
    });
    std::printf("    the patcher's check of the fetched file, measured here: CPU %.2f s\n", checking);
    std::printf("    ratio of CPU seconds patcher / curl: %.2f", ours.cpu / std::max(curl.cpu, 1e-3));
    if (upToDateCpu >= 0) {
      std::printf("; waiting only (less the fingerprinting of (b) and the check) %.2f",
                  std::max(0.0, ours.cpu - upToDateCpu - checking) / std::max(curl.cpu, 1e-3));
    }
    std::printf("\n");
    return Serve();
  }

  testsupport::TempDir temp;
  std::string root;
  std::string scenarios;
  std::vector<PlainFile> files;
  std::vector<Archive> archives;
  uint64_t plainBytes = 0, archiveBytes = 0;
  double upToDateCpu = -1;
  // Plain files other than the large ones: from smallLow to smallHigh bytes.
  uint64_t smallLow = kKiB, smallHigh = kMiB;
  bool largeFiles = true;
  // The status lines of the last patcher run, each with when it arrived.
  std::vector<std::pair<double, std::string>> statusLines;
  std::unique_ptr<testsupport::NginxServer> nginx;
  std::vector<testsupport::LoggedRequest> lastRequests;
};

}  // namespace

int main() {
  Bench bench;
  if (!bench.MakeRelease() || !bench.Serve()) return 1;
  const unsigned machine = platform::ProcessorCount();
  const auto told = static_cast<unsigned>(EnvNumber("OSTREND_BENCH_INSTALL_PROCESSORS", machine));
  if (told != machine) {
    setenv("OSTREND_TEST_PROCESSORS", std::to_string(told).c_str(), 1);
  } else {
    unsetenv("OSTREND_TEST_PROCESSORS");
  }
  std::printf("patch workers: %d (the patcher goes by %u processors; this machine has %u)\n",
              PatchWorkerCount(static_cast<int32_t>(bench.files.size() + bench.archives.size()), told), told, machine);
  if (bench.Wants('a') ? !bench.FreshInstall() : !bench.CopyInstall()) return 1;
  if (bench.Wants('b') && !bench.UpToDate()) return 1;
  if (bench.Wants('c') && !bench.Update()) return 1;
  if (bench.Wants('d') && !bench.Idle()) return 1;
  // The generated data goes with the temporary folder; a folder that was asked
  // for is emptied.
  std::error_code ignored;
  fs::remove_all(bench.root + "/source", ignored);
  if (std::getenv("OSTREND_BENCH_INSTALL_DIR") && EnvNumber("OSTREND_BENCH_INSTALL_KEEP", 0) != 1) {
    for (const char* part : {"www", "install", "config", "state", "runtime", "curl.list", "aria.list"}) {
      fs::remove_all(bench.root + "/" + part, ignored);
    }
  }
  return 0;
}
