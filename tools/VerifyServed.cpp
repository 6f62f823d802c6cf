// verify URL: the release as served, fetched into a temporary folder and
// judged there by the same checks as a release folder.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "meta/Manifest.h"
#include "meta/PatchInfo.h"
#include "meta/PatchInfoDoc.h"
#include "net/Download.h"
#include "net/HttpSession.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/System.h"
#include "tools/Files.h"
#include "tools/VerifyRelease.h"

namespace {

// A folder of its own under the system's temporary folder, removed with its content.
class CScratchFolder {
 public:
  CScratchFolder() {
    std::error_code failed;
    const std::filesystem::path base = std::filesystem::temp_directory_path(failed);
    if (failed) return;
    for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
      const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
      const std::filesystem::path made = base / ("ostrend-verify-" + std::to_string(platform::CurrentProcessId()) +
                                                 "-" + std::to_string(tick));
      if (std::filesystem::create_directory(made, failed) && !failed) path = Utf8(made);
    }
  }
  ~CScratchFolder() {
    std::error_code failed;
    if (!path.empty()) std::filesystem::remove_all(FsPath(path), failed);
  }
  CScratchFolder(const CScratchFolder&) = delete;
  CScratchFolder& operator=(const CScratchFolder&) = delete;

  std::string path;  // empty when none could be made
};

// Fetches path to file; "" when it worked, else why. A reply longer than
// maxLength, or of another length than exactLength when that is not negative,
// is refused before any of its body is read: a server is not trusted to fill
// the disk or keep the run waiting with a length the release never had.
// *answered (optional) is false when no usable answer came: no reply head in
// time, a reply without a length, or a transfer that broke off.
std::string FetchTo(KHttpSession& session, const std::string& path, const std::string& file,
                    uint32_t maxLength = kMaxDocumentLength, int64_t exactLength = -1, bool* answered = nullptr) {
  if (answered) *answered = true;
  std::string error;
  if (!CreateFolderOf(file, &error)) return error;
  KHttpSession::Reply reply;
  if (!session.OpenRequest(path, -1, -1, &reply)) {
    // A refused status means the server answered.
    if (answered) *answered = reply.refusedStatus != 0;
    return session.FailureReason();
  }
  const uint32_t length = reply.length;
  if (length > maxLength || (exactLength >= 0 && length != exactLength)) {
    session.CloseRequest();
    return "served with " + std::to_string(length) + " bytes, " +
           (exactLength >= 0 ? "the patch info lists " + std::to_string(exactLength)
                             : "more than a document may have");
  }
  std::unique_ptr<platform::File> out = platform::Fs().Open(file, platform::OpenMode::CreateAlways);
  if (!out) {
    session.CloseRequest();
    return "cannot create " + file;
  }
  const bool read = session.ReadAllToFile(out.get(), nullptr);
  session.CloseRequest();
  if (answered) *answered = read;
  return read ? std::string() : session.FailureReason();
}

}  // namespace

bool VerifyServedRelease(const std::string& url, std::string_view publicKey, std::vector<std::string>* differences,
                         bool* hasManifest, uint64_t* serial, std::string* error) {
  std::string address = url;
  if (!address.empty() && address.back() != '/') address += '/';
  std::string host, path;
  if (platform::AsciiLower(address.substr(0, 7)) != "http://" || !SplitUrl(address, host, path) || host.empty()) {
    *error = "not an http:// URL with a host and a path: " + url;
    return false;
  }
  uint16_t port = 80;
  if (const size_t colon = host.find(':'); colon != std::string::npos) {
    const std::string digits = host.substr(colon + 1);
    const unsigned long number = digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") !=
                                                                            std::string::npos
                                     ? 0
                                     : std::stoul(digits);
    if (number == 0 || number > 65535) {
      *error = "not a port: " + url;
      return false;
    }
    port = static_cast<uint16_t>(number);
    host.resize(colon);
  }
  KHttpSession session;
  if (!session.Open("ostrend-publish") || !session.Connect(host, port)) {
    *error = "cannot connect to " + host + ":" + std::to_string(port) + ": " + session.FailureReason();
    return false;
  }
  CScratchFolder scratch;
  if (scratch.path.empty()) {
    *error = "cannot make a temporary folder";
    return false;
  }
  const std::string& folder = scratch.path;
  // The patch info first: without it there is nothing to judge.
  if (const std::string why = FetchTo(session, path + kPatchInfoName, folder + "/" + kPatchInfoName); !why.empty()) {
    *error = std::string(kPatchInfoName) + ": " + why;
    return false;
  }
  std::vector<std::string> fetched;
  if (const std::string why = FetchTo(session, path + kCheckListName, folder + "/" + kCheckListName); !why.empty()) {
    fetched.push_back(std::string(kCheckListName) + ": " + why);
  }
  // A release without a manifest answers 404 for both documents; anything
  // else that fails is a difference (a cache that lost one of them).
  for (const char* name : {kManifestName, kManifestSignatureName}) {
    const std::string why = FetchTo(session, path + name, folder + "/" + name);
    if (!why.empty() && why.find("HTTP status 404") == std::string::npos) {
      fetched.push_back(std::string(name) + ": " + why);
    }
  }
  PatchInfo info;
  std::string document, why;
  if (!ReadWholeFile(folder + "/" + kPatchInfoName, &document, error)) return false;
  if (!ParsePatchInfo(document, publicKey, info, nullptr, &why)) {
    differences->push_back(std::string(kPatchInfoName) + ": " + why);
    return false;
  }
  // Each request a server leaves unanswered costs the full wait: once one
  // is, the files left are not asked for (the release does not verify anyway).
  size_t left = info.files.size();
  for (const auto& [name, expected] : info.files) {
    bool answered = true;
    const std::string failure = FetchTo(session, RemotePath(path, name), folder + "/" + platform::ToSlashes(name),
                                        UINT32_MAX, expected.size, &answered);
    --left;
    if (!failure.empty()) fetched.push_back(name + ": " + failure);
    if (!answered && left > 0) {
      fetched.push_back(std::to_string(left) + " more file" + (left == 1 ? "" : "s") +
                        " not fetched: the server stopped answering");
      break;
    }
  }
  // The deltas a signed manifest lists are served too (what they are judged
  // by comes with the manifest).
  std::string manifestDocument, manifestSignature, unread;
  ReleaseManifest manifest;
  if (left == 0 && ReadWholeFile(folder + "/" + kManifestName, &manifestDocument, &unread) &&
      ReadWholeFile(folder + "/" + kManifestSignatureName, &manifestSignature, &unread) &&
      ReadManifest(manifestDocument, manifestSignature, publicKey, &manifest, &unread)) {
    for (const auto& [name, deltas] : manifest.deltas) {
      for (const FileDelta& delta : deltas) {
        const std::string failure = FetchTo(session, RemotePath(path, delta.name),
                                            folder + "/" + platform::ToSlashes(delta.name), UINT32_MAX, delta.size);
        if (!failure.empty()) fetched.push_back(delta.name + ": " + failure);
      }
    }
  }
  const bool verified = VerifyRelease(folder, publicKey, differences, hasManifest, serial);
  differences->insert(differences->begin(), fetched.begin(), fetched.end());
  return verified && fetched.empty();
}
