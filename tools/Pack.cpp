/*
 * Packs a folder into an archive, prints an archive's content, and declares the pack and inspect
 * subcommands over them. PackFolder lists files through ListFiles, measures and checksums each
 * one, composes the header and table from the resulting entries, then writes that head followed by
 * each file's bytes in the same sorted order. InspectArchive reads the raw header, opens the
 * archive through CMassFile, and recomputes each entry's checksum over its stored range. The
 * Declare functions register options with CLI11 and return a Command whose run lambda owns the
 * parsed values.
 */
#include "tools/Pack.h"

#include <CLI/App.hpp>
#include <CLI/CLI.hpp>
#include <CLI/Option.hpp>
#include <CLI/Validators.hpp>
#include <array>
#include <compare>
#include <libxml/xmlstring.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <system_error>
#include <utility>
#include <vector>

#include "archive/Fingerprint.h"
#include "archive/MassFile.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "tools/Command.h"
#include "tools/Files.h"

namespace {

namespace fs = std::filesystem;

// The largest signed 32-bit value: head plus data may be at most this long, so any total of 2 GiB
// or more is refused.
constexpr uint64_t kMaxArchiveLength = 0x7FFFFFFF;
// Files are copied through a 1 MiB buffer rather than read whole.
constexpr uint32_t kCopyBlock = 1 << 20;
// Seconds from 1601-01-01 to 1970-01-01, and 100-ns ticks per second.
constexpr uint64_t kEpochGapSeconds = 11644473600ull;
constexpr uint64_t kTicksPerSecond = 10000000ull;

bool Fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// A file found by ListFiles. path is the full UTF-8 path used to open it; entry starts with only
// its archive name and is completed by PackFolder.
struct PackedFile {
  std::string path;  // as found
  MassFileEntry entry;
};

bool ListFiles(const std::string& source, std::vector<PackedFile>* files, std::string* error) {
  std::error_code failed;
  const fs::path top = FsPath(source);
  if (!fs::is_directory(top, failed)) return Fail(error, source + " is not a folder");
  // Every step takes an error_code, so a listing failure ends the loop and is reported after it
  // instead of throwing.
  for (fs::recursive_directory_iterator walk(top, failed), end; !failed && walk != end; walk.increment(failed)) {
    if (!walk->is_regular_file(failed)) continue;
    PackedFile file;
    file.path = Utf8(walk->path());
    // The relative path's components are joined with "\": a/b/c.txt below source becomes
    // a\b\c.txt.
    for (const fs::path& component : walk->path().lexically_relative(top)) {
      const std::string part = Utf8(component);
      // "\" separates folders in entry names; the table is UTF-8 XML.
      if (part.find('\\') != std::string::npos || xmlCheckUTF8(reinterpret_cast<const xmlChar*>(part.c_str())) != 1) {
        return Fail(error, "an archive cannot carry the name " + Utf8(walk->path()));
      }
      file.entry.name += (file.entry.name.empty() ? "" : "\\") + part;
    }
    files->push_back(std::move(file));
  }
  if (failed) return Fail(error, source + ": " + failed.message());
  // std::string compares bytes as unsigned values, which gives the byte order the table is written
  // in.
  std::sort(files->begin(), files->end(),
            [](const PackedFile& a, const PackedFile& b) { return a.entry.name < b.entry.name; });
  return true;
}

}  // namespace

ArchiveVersion ParseArchiveVersion(const std::string& text) {
  if (text == "0.3") return ArchiveVersion::V03;
  if (text == "0.4") return ArchiveVersion::V04;
  if (text == "0.5") return ArchiveVersion::V05;
  if (text == "0.6") return ArchiveVersion::V06;
  if (text == "0.7") return ArchiveVersion::V07;
  return ArchiveVersion::Unknown;
}

bool PackFolder(const std::string& source, const std::string& out, ArchiveVersion version, PackResult* result,
                std::string* error) {
  // Unknown is refused before anything is listed or written.
  if (version == ArchiveVersion::Unknown) return Fail(error, "unknown archive version");
  std::vector<PackedFile> files;
  if (!ListFiles(source, &files, error)) return false;

  std::vector<MassFileEntry> entries;
  uint64_t dataLength = 0;
  for (PackedFile& file : files) {
    platform::FileInfo info;
    if (!platform::Fs().Stat(file.path, &info)) return Fail(error, file.path + ": cannot be read");
    // dataLength is 64-bit, so the running sum cannot wrap before it is compared. Both each file
    // alone and the total so far are checked.
    dataLength += info.length;
    if (info.length > kMaxArchiveLength || dataLength > kMaxArchiveLength) {
      return Fail(error, "the archive would be 2 GiB or more");
    }
    int32_t length = 0;
    // AdlerOfFile reports how many bytes it read. Any count other than the measured length means
    // the file could not be read in full or has changed.
    file.entry.checksum = AdlerOfFile(file.path, &length);
    if (uint64_t(length) != info.length) {
      return Fail(error, file.path + ": cannot be read");
    }
    // Files are stored uncompressed, so both sizes equal the file's length.
    file.entry.size = file.entry.compressedSize = length;
    // lastWrite counts 100-ns ticks from 1601. Whole seconds minus the gap give Unix seconds:
    // 116444736000000000 ticks is 11644473600 s, which becomes 0.
    file.entry.fileTime = static_cast<uint32_t>(info.lastWrite / kTicksPerSecond - kEpochGapSeconds);
    entries.push_back(file.entry);
  }
  const std::string head = ComposeArchiveHead(version, entries);
  // The table's size is known only once it is composed, so the limit is checked again on the whole
  // archive before the output is created.
  if (head.size() + dataLength > kMaxArchiveLength) return Fail(error, "the archive would be 2 GiB or more");

  if (!CreateFolderOf(out, error)) return false;
  std::unique_ptr<platform::File> output = platform::Fs().Open(out, platform::OpenMode::CreateAlways);
  if (!output) return Fail(error, out + ": cannot be created: " + platform::LastErrorText());
  bool ok = output->Write(head.data(), static_cast<uint32_t>(head.size()));
  std::vector<char> block(kCopyBlock);
  for (size_t i = 0; ok && i < files.size(); ++i) {
    std::unique_ptr<platform::File> input = platform::Fs().Open(files[i].path, platform::OpenMode::Read);
    if (!input) return Fail(error, files[i].path + ": cannot be read");
    // Only the length measured earlier is copied. Extra bytes in a file that grew are left out,
    // and a file that shrank fails the read.
    for (uint32_t left = static_cast<uint32_t>(files[i].entry.compressedSize); ok && left > 0;) {
      const uint32_t want = std::min(left, kCopyBlock);
      uint32_t got = 0;
      if (!input->Read(block.data(), want, &got) || got != want) return Fail(error, files[i].path + ": changed while packed");
      ok = output->Write(block.data(), want);
      left -= want;
    }
  }
  // ok is false only when a write to the output failed; read failures have already returned above.
  if (!ok) return Fail(error, out + ": cannot be written: " + platform::LastErrorText());
  result->entries = static_cast<uint32_t>(entries.size());
  result->length = head.size() + dataLength;
  return true;
}

bool InspectArchive(const std::string& path, std::string* report, std::string* error) {
  std::unique_ptr<platform::File> raw = platform::Fs().Open(path, platform::OpenMode::Read);
  uint8_t head[kArchiveHeaderSize];
  uint32_t got = 0;
  // The header is read raw so its stored values can be printed as they are. The handle is closed
  // before CMassFile opens the file again.
  if (!raw || !raw->Read(head, kArchiveHeaderSize, &got) || got != kArchiveHeaderSize) {
    return Fail(error, path + ": not an archive (no header)");
  }
  raw.reset();
  const ArchiveHeader header = DecodeHeader(head);
  CMassFile archive;
  bool needsRepair = false;
  if (!archive.OpenLocal(path, &needsRepair)) return Fail(error, path + ": not a readable archive");

  char line[512];
  std::string text;
  // snprintf returns the length it wanted, or a negative value. The clamp appends nothing on
  // error, and at most 511 bytes (the text actually in line) when the output was cut.
  auto add = [&](int written) { text.append(line, static_cast<size_t>(std::clamp(written, 0, int(sizeof line) - 1))); };
  // The magic is printed with a precision because it need not end in a NUL.
  add(std::snprintf(line, sizeof line, "version: %.*s\n", int(kArchiveMagicSize), archive.magic.data()));
  add(std::snprintf(line, sizeof line,
                    "header: entries %" PRIu32 ", file-time sum %08x, table checksum %08x, table size %" PRIu32
                    ", reserved %" PRIu32 "\n",
                    header.entryCount, header.fileTimeSum, header.tableChecksum, header.tableSize, header.reserved));
  add(std::snprintf(line, sizeof line, "length: %" PRIu32 "\n", archive.length));
  bool entriesMatch = true;
  for (const MassFileEntry& entry : archive.entries) {
    // Each entry's checksum is recomputed over its stored bytes; a single mismatch makes the
    // summary line report it.
    const bool match = AdlerOfRange(archive.file.get(), entry.offset, entry.compressedSize, false) == entry.checksum;
    entriesMatch = entriesMatch && match;
    add(std::snprintf(line, sizeof line,
                      "entry: offset %" PRId32 ", size %" PRId32 ", stored %" PRId32 ", checksum %08x (%s), file time %08x"
                      ", algorithm %" PRId32 ", mapped id \"%s\", name %s\n",
                      entry.offset, entry.size, entry.compressedSize, entry.checksum, match ? "ok" : "mismatch",
                      entry.fileTime, entry.algorithm, entry.mappedId.c_str(), entry.name.c_str()));
  }
  text += std::string("needs repair: ") + (needsRepair ? "yes" : "no") + "\n";
  text += std::string("stored bytes: ") + (entriesMatch ? "all match" : "some do not match") + "\n";
  *report = std::move(text);
  return true;
}

Command DeclarePack(CLI::App& app) {
  struct Options {
    std::string version, source, out;
  };
  // Options live in a shared_ptr because CLI11 writes into them during parsing, after DeclarePack
  // has returned; the run lambda keeps them alive.
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand("pack", "Packs every file below SOURCE into the archive OUT.");
  command->add_option("--version", options->version, "archive version: 0.3, 0.4, 0.5, 0.6 or 0.7")
      ->required()
      ->check(CLI::IsMember({"0.3", "0.4", "0.5", "0.6", "0.7"}));
  command->add_option("SOURCE", options->source, "folder of the files to pack")->required();
  command->add_option("OUT", options->out, "archive to write (.vek)")->required();
  return {command, [options](PublishOutput& output) {
            PackResult result;
            std::string error;
            if (!PackFolder(options->source, options->out, ParseArchiveVersion(options->version), &result, &error)) {
              return ReportFailure(output, error);
            }
            output.out << options->out << ": " << result.entries << " entries, " << result.length
                       << " bytes, version " << options->version << "\n";
            return kExitOk;
          }};
}

Command DeclareInspect(CLI::App& app) {
  // Same shared ownership as in DeclarePack: the parsed path outlives this function.
  auto path = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand("inspect", "Shows the header and the entries of an archive.");
  command->add_option("FILE", *path, "the archive (.vek)")->required();
  return {command, [path](PublishOutput& output) {
            std::string report;
            std::string error;
            if (!InspectArchive(*path, &report, &error)) return ReportFailure(output, error);
            output.out << report;
            return kExitOk;
          }};
}
