// Serves arbitrary bytes as the server's copy of an archive (through nginx on
// loopback, as a patch server would) and merges it into an arbitrary local
// archive: the remote header and table reader, the merge's plan of copies and
// ranges, its progress and its read-back. Input: 4 bytes (little-endian) giving
// the length n of the server's copy, its n bytes, then the local archive.
// Beyond not crashing: every fraction reported lies in 0..1, a table that reads
// describes an archive of at most 2 GiB - 1, and a merge that succeeds leaves
// an archive that reads back intact.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "archive/ArchiveFormat.h"
#include "archive/MassFile.h"
#include "archive/Merge.h"
#include "net/HttpSession.h"
#include "platform/FileSystem.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

namespace {

void Require(bool promise) {
  if (!promise) std::abort();
}

struct Served {
  testsupport::TempDir dir;
  bool made = platform::CreateFolders(dir / "www") && platform::CreateFolders(dir / "game");
  testsupport::NginxServer nginx{dir / "www"};
  KHttpSession session{2000};
  std::string served = dir / "www/a.vek";
  std::string local = dir / "game/a.vek";

  Served() {
    Require(made && nginx.Ok());
    Require(session.Open("OSTREND_PATCHER"));
  }
};

Served& Server() {
  static Served served;  // stops nginx when the process ends
  return served;
}

bool WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
  std::unique_ptr<platform::File> file = platform::Fs().Open(path, platform::OpenMode::CreateAlways);
  return file && (size == 0 || file->Write(data, static_cast<uint32_t>(size)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 20)) return 0;
  const uint32_t serverSize = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
  const uint8_t* server = data + 4;
  const size_t serverLength = serverSize > size - 4 ? size - 4 : serverSize;
  const uint8_t* localBytes = server + serverLength;
  const size_t localLength = size - 4 - serverLength;

  Served& s = Server();
  if (!WriteBytes(s.served, server, serverLength) || !WriteBytes(s.local, localBytes, localLength)) return 0;
  if (!s.session.Connect("127.0.0.1", s.nginx.Port())) return 0;

  CServerArchive remote;
  if (!remote.OpenRemote(&s.session, "/a.vek")) return 0;
  Require(remote.length <= kArchiveLengthLimit);
  for (const MassFileEntry& entry : remote.entries) {
    Require(entry.offset >= 0 && entry.compressedSize >= 0);
    Require(uint64_t(entry.offset) + uint64_t(entry.compressedSize) <= remote.length);
  }

  CMassFile local;
  bool needsRepair = false;
  if (!local.OpenLocal(s.local, &needsRepair)) return 0;
  const bool merged = remote.Merge(s.local, local, [](float fraction) {
    Require(fraction >= 0.0f && fraction <= 1.0f);
    return true;
  });
  Require(!platform::FileExists(MergeTemporaryPath(s.local)));
  if (merged) {
    CMassFile result;
    bool repair = true;
    Require(result.OpenLocal(s.local, &repair) && !repair && result.VerifyEntries());
    Require(result.entries.size() == remote.entries.size());
  }
  return 0;
}
