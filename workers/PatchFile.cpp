#include "workers/PatchFile.h"

#include <cstdint>
#include <memory>

#include "archive/Fingerprint.h"
#include "archive/MassFile.h"
#include "archive/Sha1.h"
#include "archive/TableCipher.h"
#include "net/Download.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace {

// The check list's digest of the named file, if it has one, must equal the
// file's. A name without a folder, a missing or empty digest, and a file that
// cannot be opened pass.
bool VerifyDigest(const std::map<std::string, std::string>& digests, const std::string& installDir,
                  const std::string& name) {
  const size_t slash = name.rfind('\\');
  if (slash == std::string::npos) return true;
  const auto found = digests.find(name.substr(slash + 1));
  if (found == digests.end() || found->second.empty()) return true;
  CSHA1 hasher;
  hasher.Reset();
  if (!hasher.HashFile(installDir + name)) return true;
  hasher.Final();
  std::string report;
  hasher.Report(&report, CSHA1::ReportHex, true);
  return CQ5SimpleEncryption().Decode(found->second) == report;
}

// Creates the folder and every missing folder above it.
bool EnsureFolder(const std::string& folder) {
  return folder.empty() || platform::FolderExists(folder) || platform::CreateFolders(folder);
}

// Media files whose fingerprints are cached by length and last-write time;
// matched byte for byte, so in lower case only.
bool IsCachedMediaName(const std::string& path) {
  const std::string name = platform::BaseName(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string extension = name.substr(dot);
  return extension == ".avi" || extension == ".ogg" || extension == ".swf";
}

}  // namespace

bool PatchFile(const PatchFileSource& source, const std::string& name, KHttpSession& fileSession,
               const ProgressCallback& progress) {
  const auto listed = source.workList.find(name);
  if (listed == source.workList.end()) return false;
  const FileFingerprint expected = listed->second;
  const std::string remote = RemotePath(source.patchPath, name);
  const std::string local = source.installDir + name;

  if (CMassFile::IsArchivePath(local)) {
    CMassFile localArchive;
    if (localArchive.OpenLocal(local)) {
      CMassFile serverArchive;
      if (!serverArchive.OpenRemote(&fileSession, remote)) return false;
      auto failMerge = [&] {
        serverArchive.Close();
        localArchive.Close();
        platform::DeleteFileForced(local);
        return false;
      };
      if (!serverArchive.Merge(local, localArchive, progress)) return failMerge();
      const auto info = source.listed.find(name);
      if (info != source.listed.end() && info->second.checksum != serverArchive.tableChecksum) {
        return failMerge();
      }
      if (!VerifyDigest(source.digests, source.installDir, name)) return failMerge();
      serverArchive.Close();
      localArchive.Close();
      ClearInvalidMark(local);
      return true;
    }
    ClearInvalidMark(local);
    platform::DeleteFileForced(local);
    localArchive.Close();
  }

  platform::DeleteFileForced(local);
  if (!fileSession.OpenRequest(remote, -1, -1, nullptr, 0)) return false;
  if (!EnsureFolder(platform::FolderOf(local))) {
    fileSession.CloseRequest();
    return false;
  }
  std::unique_ptr<platform::File> file = platform::Fs().Open(local, platform::OpenMode::CreateAlways);
  if (!file) {
    fileSession.CloseRequest();
    return false;
  }
  if (!fileSession.ReadAllToFile(file.get(), progress)) {
    file.reset();
    platform::DeleteFileForced(local);
    fileSession.CloseRequest();
    return false;
  }
  bool timeKnown = false;
  platform::FileTime lastWrite = 0;
  if (IsCachedMediaName(local)) {
    platform::FileInfo stat;
    file->Flush();
    if (platform::Fs().Stat(local, &stat)) {
      lastWrite = stat.lastWrite;
      timeKnown = true;
    }
  }
  file.reset();
  fileSession.CloseRequest();

  if (!(ComputeFingerprint(local) == expected)) {
    platform::DeleteFileForced(local);
    return false;
  }
  if (timeKnown) {
    RecordChecked(local, static_cast<uint32_t>(expected.size), static_cast<uint32_t>(lastWrite),
                  static_cast<uint32_t>(lastWrite >> 32), expected.checksum);
  }
  if (!VerifyDigest(source.digests, source.installDir, name)) {
    platform::DeleteFileForced(local);
    return false;
  }
  return true;
}
