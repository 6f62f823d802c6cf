#include "archive/Fingerprint.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "archive/Adler32.h"
#include "archive/MassFile.h"
#include "platform/Errors.h"
#include "platform/Paths.h"

namespace {

// Files are read sequentially in blocks of this size. 4096-byte reads cost about
// 17 % of the throughput on a file in the page cache (bench/bench_archive.cpp);
// the checksum does not depend on the block size.
constexpr uint32_t kReadBlock = 1 << 17;

// The extension as a path splitter yields it: from the last dot of the file
// name, the dot included; empty when the name has no dot.
std::string ExtensionOf(const std::string& path) {
  const std::string name = platform::BaseName(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// A REG_DWORD of exactly 4 bytes; anything else counts as absent.
bool ReadMark(platform::RegKey key, const std::string& name, uint32_t* number) {
  *number = 0;
  if (!key || name.empty()) return false;
  uint32_t type = platform::kRegNone;
  std::vector<uint8_t> data;
  if (platform::Reg().QueryValue(key, name, &type, &data) != platform::kErrorSuccess) return false;
  if (type != platform::kRegDword || data.size() != 4) return false;
  std::memcpy(number, data.data(), 4);
  return true;
}

// markPath names the invalid mark: the archive's own path, or the target of a
// copy written under another name.
FileFingerprint FingerprintArchive(const std::string& path, const std::string& markPath,
                                   const FingerprintStores& stores) {
  FileFingerprint print;
  uint32_t mark = 0;
  if (ReadMark(stores.invalidMarks, MarkName(markPath), &mark) && mark != 0) print.invalid = 1;
  CMassFile archive;
  bool needsRepair = false;
  if (!archive.OpenLocal(path, &needsRepair)) {
    // Read and found to be no archive: gone, so that the patch downloads it
    // whole. One that could not be opened or read (held, denied, out of
    // handles, a failing disk) is left as it is; invalid, it is patched as
    // usual.
    const bool noArchive = platform::LastError() == platform::kErrorInvalidData;
    archive.Close();
    if (noArchive) platform::DeleteFileForced(path);
    print = FileFingerprint{};
    print.invalid = 1;
    return print;
  }
  if (needsRepair) print.invalid = 1;
  print.fileTime = archive.FileTimeSum();
  print.checksumSize = static_cast<int32_t>(archive.tableSize);
  print.checksumCount = static_cast<int32_t>(archive.entries.size());
  print.checksum = archive.tableChecksum;
  print.size = static_cast<int32_t>(archive.length);
  archive.Close();
  return print;
}

// Large media files: the cache entry stands for the content while the file's
// length and last-write time are unchanged.
// also (optional) gets the content when it is read; *read says whether it was.
FileFingerprint FingerprintMedia(const std::string& path, const FingerprintStores& stores, CFileHasher* also,
                                 bool* read) {
  *read = false;
  FileFingerprint print;
  uint32_t cachedLength = 0, cachedLow = 0, cachedHigh = 0, cachedChecksum = 0;
  const bool cached = stores.mediaCacheTrusted && ReadCheckedEntry(stores.cacheMarks, path, &cachedLength, &cachedLow,
                                                                   &cachedHigh, &cachedChecksum);
  std::unique_ptr<platform::File> file = platform::Fs().Open(path, platform::OpenMode::Read);
  if (!file) return print;
  uint64_t fileLength = 0;
  platform::FileInfo info;
  if (!file->Length(&fileLength) || !platform::Fs().Stat(path, &info)) return print;
  const uint32_t length = static_cast<uint32_t>(fileLength);
  const uint32_t timeLow = static_cast<uint32_t>(info.lastWrite);
  const uint32_t timeHigh = static_cast<uint32_t>(info.lastWrite >> 32);
  print.size = static_cast<int32_t>(length);
  if (cached && cachedLength == length && cachedLow == timeLow && cachedHigh == timeHigh) {
    print.checksum = cachedChecksum;
    return print;
  }
  print.checksum = AdlerOfRange(file.get(), 0, static_cast<int32_t>(length), true, also);
  *read = print.checksum != 0;
  RecordChecked(stores.cacheMarks, path, length, timeLow, timeHigh, print.checksum);
  return print;
}

}  // namespace

bool IsCachedMediaName(const std::string& path) {
  const std::string extension = ExtensionOf(path);
  return extension == ".avi" || extension == ".ogg" || extension == ".swf";
}

FileFingerprint ComputeFingerprint(const std::string& path, const FingerprintStores& stores, std::string* sha256) {
  if (sha256) sha256->clear();
  if (CMassFile::IsArchivePath(path)) return FingerprintArchive(path, path, stores);
  std::unique_ptr<CFileHasher> hasher;
  if (sha256) hasher = std::make_unique<CFileHasher>(DigestKinds{true, false});
  FileFingerprint print;
  // The hasher has seen the whole content when the checksum came out of a read.
  bool read = false;
  if (IsCachedMediaName(path)) {
    print = FingerprintMedia(path, stores, hasher.get(), &read);
  } else {
    print.checksum = AdlerOfFile(path, &print.size, hasher.get());
    read = print.checksum != 0;
  }
  if (hasher && read) *sha256 = hasher->Final().sha256;
  return print;
}

FileFingerprint ComputeFingerprintAs(const std::string& path, const std::string& target,
                                     const FingerprintStores& stores) {
  if (CMassFile::IsArchivePath(target)) return FingerprintArchive(path, target, stores);
  FileFingerprint print;
  print.checksum = AdlerOfFile(path, &print.size);
  return print;
}

uint32_t AdlerOfFile(const std::string& path, int32_t* length, CFileHasher* also) {
  if (path.empty()) return 0;
  std::unique_ptr<platform::File> file = platform::Fs().Open(path, platform::OpenMode::Read);
  if (!file) return 0;
  uint64_t fileLength = 0;
  if (!file->Length(&fileLength)) return 0;
  const int32_t size = static_cast<int32_t>(static_cast<uint32_t>(fileLength));
  if (length) *length = size;
  return AdlerOfRange(file.get(), 0, size, true, also);
}

uint32_t AdlerOfRange(platform::File* file, int32_t offset, int32_t length, bool restore, CFileHasher* also) {
  if (!file) return 0;
  if (length == 0) return kAdlerInitial;
  // Offsets and lengths are 32-bit signed; negative ones name no bytes.
  if (offset < 0 || length < 0 || !file->Seek(static_cast<uint64_t>(offset))) return 0;
  std::vector<uint8_t> block(std::min(static_cast<uint32_t>(length), kReadBlock));
  uint32_t adler = kAdlerInitial;
  for (uint32_t left = static_cast<uint32_t>(length); left > 0;) {
    const uint32_t want = left < kReadBlock ? left : kReadBlock;
    uint32_t got = 0;
    if (!file->Read(block.data(), want, &got) || got != want) return 0;
    adler = AdlerUpdate(adler, block.data(), want);
    if (also) also->Update(block.data(), want);
    left -= want;
  }
  if (restore) file->Seek(static_cast<uint64_t>(offset));
  return adler;
}

std::string MarkName(const std::string& path) { return platform::BaseName(path); }

bool ReadCheckedEntry(platform::RegKey key, const std::string& path, uint32_t* length, uint32_t* timeLow,
                      uint32_t* timeHigh, uint32_t* checksum) {
  const std::string name = MarkName(path);
  if (!key || name.empty()) return false;
  uint32_t type = platform::kRegNone;
  std::vector<uint8_t> data;
  if (platform::Reg().QueryValue(key, name, &type, &data) != platform::kErrorSuccess) return false;
  // 32 characters and the terminating NUL.
  if (type != platform::kRegSz || data.size() != 33 || std::memchr(data.data(), '\0', 32)) return false;
  uint32_t* outputs[4] = {length, timeLow, timeHigh, checksum};
  for (int group = 0; group < 4; ++group) {
    char digits[9] = {};
    std::memcpy(digits, data.data() + 8 * group, 8);
    unsigned value = 0;
    std::sscanf(digits, "%x", &value);
    *outputs[group] = value;
  }
  return true;
}

bool RecordChecked(platform::RegKey key, const std::string& path, uint32_t length, uint32_t timeLow, uint32_t timeHigh,
                   uint32_t checksum) {
  const std::string name = MarkName(path);
  if (!key || name.empty()) return false;
  char text[33];
  std::snprintf(text, sizeof text, "%08x%08x%08x%08x", length, timeLow, timeHigh, checksum);
  // The stored text carries its terminating NUL.
  return platform::Reg().SetValue(key, name, platform::kRegSz, text, sizeof text) == platform::kErrorSuccess;
}

bool ClearInvalidMark(platform::RegKey key, const std::string& path) {
  const std::string name = MarkName(path);
  if (!key || name.empty()) return false;
  const uint32_t zero = 0;
  return platform::Reg().SetValue(key, name, platform::kRegDword, &zero, 4) == platform::kErrorSuccess;
}
