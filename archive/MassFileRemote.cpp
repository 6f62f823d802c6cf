// CServerArchive::OpenRemote: the header and the table of the server's copy of an
// archive. They are read with two range requests (the header, then the table)
// so that nothing past the table crosses the network and the connection stays
// reusable for the merge's ranges. A server that ignores ranges answers the
// first request with the whole body; the header and the table are then read
// from its start and the rest is left unread.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/MassFile.h"
#include "net/Download.h"
#include "net/HttpSession.h"

namespace {

uint32_t GetU32(const uint8_t* from) {
  return uint32_t(from[0]) | uint32_t(from[1]) << 8 | uint32_t(from[2]) << 16 | uint32_t(from[3]) << 24;
}

// Reads and drops count bytes of the current body.
bool Skip(KHttpSession* remote, uint32_t count) {
  uint8_t scrap[kArchiveHeaderSize];
  while (count > 0) {
    const uint32_t step = count < sizeof scrap ? count : static_cast<uint32_t>(sizeof scrap);
    if (!remote->Read(scrap, static_cast<int32_t>(step))) return false;
    count -= step;
  }
  return true;
}

}  // namespace

bool CServerArchive::OpenRemote(KHttpSession* remote, const std::string& path) {
  Close();
  failure.clear();
  if (!remote) {
    failure = "no session";
    return false;
  }
  // Ends the request and says why; what the server sent is never kept.
  const auto fail = [&](std::string why, bool forget) {
    remote->CloseRequest();
    if (forget) Close();
    failure = std::move(why);
    return false;
  };
  const auto failed = [&] { return fail(remote->FailureReason(), false); };
  const std::string request = "GET " + path + ": ";
  uint32_t bodyLength = 0;
  if (!remote->OpenPrefixRequest(path, kArchiveHeaderSize, &bodyLength)) return failed();
  // A whole body (told by its status) means the server ignored the range.
  bool wholeBody = remote->WholeBody();

  uint8_t head[kArchiveHeaderSize];
  // Magic, entry count and the reserved word; the two words are not used.
  if (!remote->Read(head, 60)) return failed();
  std::memcpy(magic.data(), head, kArchiveMagicSize);
  const ArchiveVersion version = VersionOfMagic(magic.data());
  if (version == ArchiveVersion::Unknown) return fail(request + "not an archive of a known version", true);
  if (!remote->Read(head + 60, 12)) return failed();
  fileTimeSum = GetU32(head + 60);
  tableChecksum = GetU32(head + 64);
  tableSize = GetU32(head + 68);
  // A table is a document like the patch info and held in memory whole: one
  // larger than the document cap is refused before anything is asked for it.
  if (tableSize < 1 || tableSize > kMaxDocumentLength) {
    return fail(request + "a table of " + std::to_string(tableSize) + " bytes", false);
  }
  uint32_t tableAt = kArchiveHeaderSize;  // where the table starts in the current body
  if (!wholeBody) {
    remote->CloseRequest();
    if (!remote->OpenRequest(path, kArchiveHeaderSize, static_cast<int32_t>(tableSize), &bodyLength, 0)) {
      return failed();
    }
    wholeBody = remote->WholeBody();
    tableAt = wholeBody ? kArchiveHeaderSize : 0;
    if (tableAt && !Skip(remote, tableAt)) return failed();
  }
  // A table that does not fit in the body could never be read in full; it is
  // refused before its buffer is made.
  if (tableAt + uint64_t(tableSize) > bodyLength) {
    return fail(request + "a table of " + std::to_string(tableSize) + " bytes that the reply cannot hold", false);
  }
  std::vector<uint8_t> table(tableSize);
  if (!remote->Read(table.data(), static_cast<int32_t>(tableSize))) return failed();
  if (!DecipherStoredTable(version, table.data(), tableSize) || !ParseTable(table.data(), tableSize, &entries)) {
    return fail(request + "the table does not read", false);
  }

  // Entries that could not lie in an archive (negative sizes, or bytes beyond
  // 2 GiB) make the table unusable.
  uint32_t end = 0;
  if (!ArchiveDataEnd(tableSize, entries, &end)) return fail(request + "the table places entries beyond 2 GiB", true);
  session = remote;
  url = path;
  length = end;
  rangesIgnored = wholeBody;
  remote->CloseRequest();
  return true;
}
