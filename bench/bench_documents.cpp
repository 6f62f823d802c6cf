// What reading a hostile document costs in memory: a check list and an
// unsigned patch info of millions of tiny entries, and an archive table,
// each read in a child process whose peak resident size is compared with the
// document's own size (the baseline: holding the document, which every
// reader must).
//
//   OSTREND_BENCH_DOCUMENT_MIB   size of each generated document (default 64)
//
// Prints, per document, the peak growth while reading it as a multiple of
// the document's size.
#include <map>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/FileFingerprint.h"
#include "bench/BenchEnv.h"
#include "meta/PatchInfo.h"
#include "meta/PatchInfoDoc.h"
#include "meta/Signature.h"

namespace {

// Peak resident size of this process in bytes.
uint64_t PeakBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

std::string Repeated(const std::string &head, const std::string &tail,
                     uint64_t size,
                     const std::function<std::string(uint64_t)> &entry,
                     uint64_t *count) {
  std::string text = head;
  text.reserve(size + 256);
  *count = 0;
  while (text.size() + tail.size() + 256 <
         size) // no entry is longer than 256 bytes
    text += entry((*count)++);
  text += tail;
  return text;
}

// Builds the document and reads it in a child; prints the peak growth of the
// read.
void Measure(const char *what, uint64_t size,
             const std::function<std::string(uint64_t *)> &make,
             const std::function<void(const std::string &)> &read) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    uint64_t count = 0;
    const std::string document = make(&count);
    const uint64_t before = PeakBytes();
    read(document);
    const uint64_t grown = PeakBytes() - before;
    std::printf("%-44s %5.1f MiB, %8llu entries: peak +%6.1f MiB = %4.2fx the "
                "document\n",
                what, document.size() / 1048576.0,
                static_cast<unsigned long long>(count), grown / 1048576.0,
                static_cast<double>(grown) /
                    static_cast<double>(document.size()));
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

} // namespace

int main() {
  const uint64_t size = EnvNumber("OSTREND_BENCH_DOCUMENT_MIB", 64) << 20;
  std::printf(
      "Memory of reading a document against holding it (lower is better):\n");

  // The signed list that a check list is read against: a thousand files.
  FingerprintMap listed;
  for (int i = 0; i < 1000; ++i)
    listed["data\\f" + std::to_string(i) + ".vek"] = {};

  Measure(
      "check list of tiny entries", size,
      [&](uint64_t *count) {
        return Repeated(
            "<Files>", "</Files>", size,
            [](uint64_t i) {
              return "<File Name=\"" + std::to_string(i) + "\"/>";
            },
            count);
      },
      [&](const std::string &document) {
        PatchInfo info;
        ParseCheckList(document, info, &listed);
      });
  Measure(
      "unsigned patch info of tiny entries", size,
      [&](uint64_t *count) {
        return Repeated(
            "<Patchinfo><Files>",
            "</Files><Revisions><Packing Revision=\"1\"/><Client "
            "Revision=\"1\"/></Revisions>"
            "<Signature Sign=\"AAAA\"/></Patchinfo>",
            size,
            [](uint64_t i) {
              return "<File Name=\"d\\" + std::to_string(i) + "\"/>";
            },
            count);
      },
      [&](const std::string &document) {
        PatchInfo info;
        ParsePatchInfo(document, "not a key", info);
      });
  Measure(
      "archive table", size / 4,
      [&](uint64_t *count) {
        return Repeated(
            "<Files>", "</Files>", size / 4,
            [](uint64_t i) {
              return "<File Name=\"f" + std::to_string(i) +
                     ".dds\" Size=\"100\" CompressedSize=\"50\" "
                     "Checksum=\"0a0b0c0d\" "
                     "FileTime=\"00010203\" Algorithm=\"1\"/>";
            },
            count);
      },
      [&](const std::string &document) {
        std::vector<MassFileEntry> entries;
        ParseTable(reinterpret_cast<const uint8_t *>(document.data()),
                   static_cast<uint32_t>(document.size()), &entries);
      });
  return 0;
}
