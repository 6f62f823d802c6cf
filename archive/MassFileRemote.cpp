// CMassFile::OpenRemote: the header and the table of the server's copy of an
// archive, read from the start of one plain GET; the rest of the body is left
// unread.
#include <climits>
#include <cstring>
#include <vector>

#include "archive/MassFile.h"
#include "net/HttpSession.h"

namespace {

uint32_t GetU32(const uint8_t* from) {
  return uint32_t(from[0]) | uint32_t(from[1]) << 8 | uint32_t(from[2]) << 16 | uint32_t(from[3]) << 24;
}

}  // namespace

bool CMassFile::OpenRemote(KHttpSession* remote, const std::string& path) {
  Close();
  if (!remote) return false;
  uint32_t bodyLength = 0;
  if (!remote->OpenRequest(path, -1, -1, &bodyLength, 0)) return false;

  uint8_t head[kArchiveHeaderSize];
  // Magic, entry count and the reserved word; the two words are not used.
  if (!remote->Read(head, 60)) {
    remote->CloseRequest();
    return false;
  }
  std::memcpy(magic.data(), head, kArchiveMagicSize);
  const ArchiveVersion version = VersionOfMagic(magic.data());
  if (version == ArchiveVersion::Unknown) {
    remote->CloseRequest();
    Close();
    return false;
  }
  if (!remote->Read(head + 60, 12)) {
    remote->CloseRequest();
    return false;
  }
  fileTimeSum = GetU32(head + 60);
  tableChecksum = GetU32(head + 64);
  tableSize = GetU32(head + 68);
  // A table that does not fit in the body could never be read in full; it is
  // refused before its buffer is made.
  if (tableSize < 1 || tableSize > INT_MAX || kArchiveHeaderSize + uint64_t(tableSize) > bodyLength) {
    remote->CloseRequest();
    return false;
  }
  std::vector<uint8_t> table(tableSize);
  if (!remote->Read(table.data(), static_cast<int32_t>(tableSize)) ||
      !DecipherStoredTable(version, table.data(), tableSize) || !ParseTable(table.data(), tableSize, &entries)) {
    remote->CloseRequest();
    return false;
  }

  uint32_t end = kArchiveHeaderSize + tableSize;
  for (const MassFileEntry& entry : entries) end += static_cast<uint32_t>(entry.compressedSize);
  session = remote;
  url = path;
  length = end;
  remote->CloseRequest();
  return true;
}
