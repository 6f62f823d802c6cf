// Feeds arbitrary bytes to the archive reader. The first byte chooses the path:
// 0 writes the rest to a file and opens it as a local archive (then verifies its
// entries); 1 parses the rest as a plain table; 2 to 6 decipher the rest as a
// stored table of the versions V.0.3 to V.0.7 and parse it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/MassFile.h"
#include "platform/FileSystem.h"
#include "tests/support/TempDir.h"

namespace {

const std::string& ScratchPath() {
  static testsupport::TempDir dir;
  static const std::string path = dir / "input.vek";
  return path;
}

void OpenArchive(const uint8_t* data, size_t size) {
  const std::string& path = ScratchPath();
  {
    std::unique_ptr<platform::File> file = platform::Fs().Open(path, platform::OpenMode::CreateAlways);
    if (!file || (size > 0 && !file->Write(data, static_cast<uint32_t>(size)))) return;
  }
  CMassFile archive;
  bool needsRepair = false;
  if (archive.OpenLocal(path, &needsRepair)) {
    archive.FileTimeSum();
    archive.VerifyEntries();
  }
  archive.Close();
}

void ParseStored(ArchiveVersion version, const uint8_t* data, size_t size) {
  std::vector<uint8_t> table(data, data + size);
  if (!DecipherStoredTable(version, table.data(), static_cast<uint32_t>(table.size()))) return;
  std::vector<MassFileEntry> entries;
  ParseTable(table.data(), static_cast<uint32_t>(table.size()), &entries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const uint8_t mode = data[0] % 7;
  ++data;
  --size;
  static const ArchiveVersion versions[] = {ArchiveVersion::V03, ArchiveVersion::V04, ArchiveVersion::V05,
                                            ArchiveVersion::V06, ArchiveVersion::V07};
  if (mode == 0) {
    OpenArchive(data, size);
  } else if (mode == 1) {
    std::vector<MassFileEntry> entries;
    ParseTable(data, static_cast<uint32_t>(size), &entries);
  } else {
    ParseStored(versions[mode - 2], data, size);
  }
  return 0;
}
