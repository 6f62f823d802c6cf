// Patching against nginx on loopback, each scenario against its baseline in the
// same run:
//
// (a) an archive (version 0.7) with 1 % of its bytes changed in separate runs of
//     entries, rebuilt by CServerArchive::Merge: bytes fetched over HTTP against the
//     bytes of the changed entries, range requests against runs, and time
//     against `cp` of the archive plus an fsync of the copy (the merge writes
//     its result through before it replaces the archive) plus `curl` of the
//     changed ranges over one connection; every file the merge starts from is
//     on disk before the clock starts; the merge computes the SHA-256 that a
//     signed release checks, and a line of its own sets it against the time
//     SHA-256 of the same bytes takes (Crypto++, which the patcher uses, and
//     OpenSSL), so that one sees whether disk or digest sets the pace;
// (b) plain files patched whole by DownloadPatchFiles against `curl` fetching
//     the same URLs over one connection.
//
//   OSTREND_BENCH_PATCH_ARCHIVE_MIB  size of the archive (default 512)
//   OSTREND_BENCH_PATCH_ENTRY_KIB    size of each entry (default 64)
//   OSTREND_BENCH_PATCH_RUNS         runs of changed entries (default 20)
//   OSTREND_BENCH_PATCH_FILES        plain files (default 1000)
//   OSTREND_BENCH_PATCH_FILE_KIB     size of each plain file (default 1024)
//   OSTREND_BENCH_PATCH_WORKERS      patch-file workers (default: as the patcher chooses)
//   OSTREND_BENCH_PATCH_NGINX        extra directives for nginx's server block
//                                    (for example "tcp_nopush off;")
//
// Scenario (b) serves on the configured HTTP port (the workers connect there).
// Prints the best of three rounds of each side.
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/PatchFiles.h"
#include "app/PatchStatus.h"
#include "app/Patcher.h"
#include "app/Procedure.h"
#include "archive/ArchiveFormat.h"
#include "archive/FileDigests.h"
#include "archive/FileFingerprint.h"
#include "archive/Fingerprint.h"
#include "archive/MassFile.h"
#include "bench/BenchEnv.h"
#include "net/HttpSession.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPort.h"

#include <openssl/evp.h>

extern char** environ;

namespace {

constexpr int kRounds = 3;

std::string NginxExtra() {
  const char* text = std::getenv("OSTREND_BENCH_PATCH_NGINX");
  return text ? text : "";
}

std::string Filler(size_t size, uint64_t& state) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    for (size_t j = 0; j < 8 && i + j < size; ++j) data[i + j] = static_cast<char>(state >> (8 * j));
  }
  return data;
}

// Runs a program to its end; false unless it exits with 0.
bool Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Writes a file's bytes through to the disk.
bool FlushFile(const std::string& path) {
  std::unique_ptr<platform::File> file = platform::Fs().Open(path, platform::OpenMode::Read);
  return file && file->Flush();
}

// Reads a file in 1 MiB pieces, passing each to digest.
template <typename Digest>
bool ReadThrough(const std::string& path, Digest digest) {
  std::unique_ptr<platform::File> file = platform::Fs().Open(path, platform::OpenMode::Read);
  if (!file) return false;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    uint32_t got = 0;
    if (!file->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &got)) return false;
    if (got == 0) return true;
    digest(buffer.data(), got);
  }
}

bool Sha256CryptoPP(const std::string& path) {
  DigestKinds kinds;
  kinds.sha1 = false;
  CFileHasher hasher(kinds);
  if (!ReadThrough(path, [&](const char* data, uint32_t size) { hasher.Update(data, size); })) return false;
  return hasher.Final().sha256.size() == 32;
}

bool Sha256OpenSsl(const std::string& path) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return false;
  bool ok = ReadThrough(path, [&](const char* data, uint32_t size) {
    EVP_DigestUpdate(context.get(), data, size);
  });
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  return ok && EVP_DigestFinal_ex(context.get(), digest, &length) == 1 && length == 32;
}

template <typename Body>
bool Timed(double* best, Body body) {
  const auto start = std::chrono::steady_clock::now();
  const bool ok = body();
  *best = std::min(*best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return ok;
}

struct LogSums {
  size_t requests = 0, ranges = 0;
  int64_t bytes = 0, rangeBytes = 0;
};
LogSums SumLog(const testsupport::NginxServer& nginx, size_t from, size_t atLeast) {
  LogSums sums;
  const auto requests = nginx.Requests(from + atLeast);
  for (size_t i = from; i < requests.size(); ++i) {
    ++sums.requests;
    sums.bytes += requests[i].bytesSent;
    // The reader's header and table ranges start at 0 and 72; entry data later.
    const std::string& range = requests[i].range;
    const bool head = range == "-" || range.rfind("bytes=0-", 0) == 0 || range.rfind("bytes=72-", 0) == 0;
    if (!head) ++sums.ranges, sums.rangeBytes += requests[i].bytesSent;
  }
  return sums;
}

int ArchiveScenario(const testsupport::TempDir& dir) {
  const uint64_t archiveBytes = EnvNumber("OSTREND_BENCH_PATCH_ARCHIVE_MIB", 512) << 20;
  const size_t entryBytes = EnvNumber("OSTREND_BENCH_PATCH_ENTRY_KIB", 64) << 10;
  const size_t runs = EnvNumber("OSTREND_BENCH_PATCH_RUNS", 20);
  const size_t count = std::max<size_t>(1, archiveBytes / entryBytes);
  const size_t changedCount = std::max(runs, count / 100);

  // Runs spread evenly, each of changedCount / runs consecutive entries.
  std::vector<bool> changed(count, false);
  const size_t perRun = std::max<size_t>(1, changedCount / runs);
  for (size_t r = 0; r < runs; ++r) {
    const size_t first = (2 * r + 1) * count / (2 * runs);
    for (size_t k = 0; k < perRun && first + k < count; ++k) changed[first + k] = true;
  }
  uint64_t state = 0x9E3779B97F4A7C15ull;
  std::vector<ArchiveItem> local(count), server;
  uint64_t changedBytes = 0;
  std::vector<std::pair<uint64_t, uint64_t>> spans;  // server offsets of the changed runs
  for (size_t i = 0; i < count; ++i) {
    local[i].name = "data\\entry" + std::to_string(i) + ".bin";
    local[i].data = Filler(entryBytes, state);
    local[i].size = static_cast<int32_t>(entryBytes);
    local[i].fileTime = static_cast<uint32_t>(i);
    local[i].mappedId = std::to_string(i % 100000);
  }
  server = local;
  for (size_t i = 0; i < count; ++i) {
    if (changed[i]) server[i].data = Filler(entryBytes, state), changedBytes += entryBytes;
  }
  const std::string original = dir / "original.vek";
  const std::string target = dir / "game/a.vek";
  if (!WriteArchive(original, ArchiveVersion::V07, local) || !platform::CreateFolders(dir / "game") ||
      !platform::CreateFolders(dir / "www") || !WriteArchive(dir / "www/a.vek", ArchiveVersion::V07, server)) {
    std::fprintf(stderr, "could not write the archives\n");
    return 1;
  }
  const uint64_t dataStart = ComposeArchive(ArchiveVersion::V07, server).size() - count * entryBytes;
  local.clear();
  server.clear();
  for (size_t i = 0; i < count; ++i) {
    if (!changed[i]) continue;
    const uint64_t at = dataStart + i * entryBytes;
    if (!spans.empty() && spans.back().second + 1 == at) {
      spans.back().second = at + entryBytes - 1;
    } else {
      spans.push_back({at, at + entryBytes - 1});
    }
  }

  testsupport::NginxServer nginx(dir / "www", 0, NginxExtra());
  if (!nginx.Ok()) {
    std::fprintf(stderr, "nginx: %s\n", nginx.Error().c_str());
    return 1;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(nginx.Port()) + "/a.vek";
  std::vector<std::string> curl = {"curl", "-s", "-f"};
  for (size_t s = 0; s < spans.size(); ++s) {
    if (s) curl.push_back("--next");
    for (const std::string& arg : {std::string("-r"), std::to_string(spans[s].first) + "-" + std::to_string(spans[s].second),
                                   std::string("-o"), dir / ("range" + std::to_string(s)), url}) {
      curl.push_back(arg);
    }
  }

  double ours = 1e30, copy = 1e30, copySynced = 1e30, fetch = 1e30, cryptoPP = 1e30, openSsl = 1e30;
  if (!FlushFile(original) || !FlushFile(dir / "www/a.vek")) return 1;
  LogSums sums;
  KHttpSession session;
  if (!session.Open("OSTREND_PATCHER") || !session.Connect("127.0.0.1", nginx.Port())) return 1;
  for (int round = 0; round < kRounds; ++round) {
    if (!platform::Fs().Copy(original, target, false) || !FlushFile(target)) return 1;
    const size_t before = nginx.Requests().size();
    const bool merged = Timed(&ours, [&] {
      CServerArchive remote;
      CMassFile archive;
      // As for a signed release: the rebuilt file's SHA-256 is checked.
      DigestKinds wanted;
      wanted.sha1 = false;
      const auto accept = [](const std::string&, const FileDigests* digests) { return digests != nullptr; };
      return remote.OpenRemote(&session, "/a.vek") && archive.OpenLocal(target) &&
             remote.Merge(target, archive, nullptr, accept, wanted);
    });
    if (!merged) {
      std::fprintf(stderr, "the merge failed\n");
      return 1;
    }
    sums = SumLog(nginx, before, 2 + spans.size());
    double copied = 1e30;
    if (!Timed(&copySynced, [&] {
          return Timed(&copied, [&] { return Run({"cp", original, dir / "copy.vek"}); }) &&
                 FlushFile(dir / "copy.vek");
        }) ||
        !Timed(&fetch, [&] { return Run(curl); })) {
      std::fprintf(stderr, "cp or curl failed\n");
      return 1;
    }
    copy = std::min(copy, copied);
    platform::DeleteFileForced(dir / "copy.vek");
    if (!Timed(&cryptoPP, [&] { return Sha256CryptoPP(target); }) ||
        !Timed(&openSsl, [&] { return Sha256OpenSsl(target); })) {
      std::fprintf(stderr, "SHA-256 of the archive failed\n");
      return 1;
    }
  }
  const uint64_t headBytes = dataStart;
  if (!NginxExtra().empty()) std::printf("nginx server block adds: %s\n", NginxExtra().c_str());
  std::printf("(a) archive V.0.7: %.0f MiB, %zu entries of %zu KiB, %zu changed in %zu runs (%.2f %% of the bytes)\n",
              static_cast<double>(archiveBytes) / (1 << 20), count, entryBytes >> 10, changedCount,
              spans.size(), 100.0 * static_cast<double>(changedBytes) / static_cast<double>(count * entryBytes));
  std::printf("    range requests for entry data %zu for %zu runs; requests in all %zu\n", sums.ranges, spans.size(),
              sums.requests);
  std::printf("    bytes by ranges / changed bytes:            %.4f\n",
              static_cast<double>(sums.rangeBytes) / static_cast<double>(changedBytes));
  std::printf("    bytes fetched in all / (changed + header and table %llu): %.4f  (%lld bytes, the header "
              "and table reads sent %lld)\n",
              static_cast<unsigned long long>(headBytes),
              static_cast<double>(sums.bytes) / static_cast<double>(changedBytes + headBytes),
              static_cast<long long>(sums.bytes), static_cast<long long>(sums.bytes - sums.rangeBytes));
  std::printf("    merge %.3f s; cp %.3f s + curl of the ranges %.3f s = %.3f s; ratio merge / (cp + curl) %.2f\n",
              ours, copy, fetch, copy + fetch, ours / (copy + fetch));
  std::printf("    cp + fsync of the copy %.3f s + curl %.3f s = %.3f s; ratio merge / (cp + fsync + curl) %.2f\n",
              copySynced, fetch, copySynced + fetch, ours / (copySynced + fetch));
  std::printf("    SHA-256 of the archive from the page cache: Crypto++ %.3f s, OpenSSL %.3f s; ratio merge / "
              "fastest %.2f\n",
              cryptoPP, openSsl, ours / std::min(cryptoPP, openSsl));
  return 0;
}

int PlainScenario(const testsupport::TempDir& dir) {
  const size_t files = EnvNumber("OSTREND_BENCH_PATCH_FILES", 1000);
  const size_t fileBytes = EnvNumber("OSTREND_BENCH_PATCH_FILE_KIB", 1024) << 10;
  const std::string root = dir / "plain";
  CPatcher patcher(root + "/game", "ostrend-patcher");
  patcher.patchHost = "127.0.0.1";
  patcher.patchPath = "/patch/";
  uint64_t state = 0x2545F4914F6CDD1Dull;
  std::vector<std::string> curl = {"curl", "-s", "-f"};
  for (size_t i = 0; i < files; ++i) {
    const std::string folder = std::to_string(i % 10);
    const std::string name = "data\\" + folder + "\\file" + std::to_string(i) + ".dat";
    const std::string served = root + "/www/patch/data/" + folder + "/file" + std::to_string(i) + ".dat";
    if (!testsupport::WriteFile(served, Filler(fileBytes, state))) return 1;
    FileFingerprint print;
    print.checksum = AdlerOfFile(served, &print.size);
    patcher.workList[name] = print;
    for (const std::string& arg : {std::string("-o"), root + "/curl/" + std::to_string(i) + ".dat",
                                   "http://127.0.0.1:" + std::to_string(testsupport::PatcherPort()) + "/patch/data/" +
                                       folder + "/file" + std::to_string(i) + ".dat"}) {
      curl.push_back(arg);
    }
  }
  const auto workers = static_cast<int32_t>(EnvNumber(
      "OSTREND_BENCH_PATCH_WORKERS", static_cast<uint64_t>(PatchWorkerCount(static_cast<int32_t>(files),
                                                                             platform::ProcessorCount()))));
  testsupport::NginxServer nginx(root + "/www", testsupport::PatcherPort(), NginxExtra());
  if (!nginx.Ok()) {
    std::fprintf(stderr, "nginx on port %u: %s\n", unsigned(testsupport::PatcherPort()), nginx.Error().c_str());
    return 1;
  }
  double ours = 1e30, theirs = 1e30;
  size_t connections = 0;
  for (int round = 0; round < kRounds; ++round) {
    platform::CreateFolders(root + "/curl");
    const size_t before = nginx.Requests().size();
    if (!Timed(&ours, [&] { return DownloadPatchFiles(patcher, Status(), workers, nullptr, nullptr); })) {
      std::fprintf(stderr, "DownloadPatchFiles failed\n");
      return 1;
    }
    const auto logged = nginx.Requests(before + files);
    connections = testsupport::NginxServer::Connections({logged.begin() + static_cast<std::ptrdiff_t>(before), logged.end()});
    if (!Timed(&theirs, [&] { return Run(curl); })) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    for (size_t i = 0; i < files; ++i) platform::DeleteFileForced(root + "/curl/" + std::to_string(i) + ".dat");
  }
  const double mib = static_cast<double>(files * fileBytes) / (1 << 20);
  std::printf("(b) %zu plain files of %zu KiB (%.0f MiB), %d workers on %zu connections\n", files, fileBytes >> 10,
              mib, workers, connections);
  std::printf("    DownloadPatchFiles %.3f s (%.0f MiB/s); curl, one connection %.3f s (%.0f MiB/s); ratio ours / curl %.2f\n",
              ours, mib / ours, theirs, mib / theirs, ours / theirs);
  return 0;
}

}  // namespace

int main() {
  testsupport::TempDir dir;
  const int archive = ArchiveScenario(dir);
  const int plain = PlainScenario(dir);
  return archive ? archive : plain;
}
