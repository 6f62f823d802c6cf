/*
 * Fetches the release manifest and its signature from basePath in two bounded GETs, each of which
 * the server may refuse. DownloadBounded opens the request and refuses a reply whose declared
 * length is over the limit without reading it. It reads the body, closes the request and clears
 * the body on any failure. FetchManifestFiles resets *fetched and returns Absent only when the
 * manifest itself answers 404; present is set only once both documents have arrived.
 */
#include "meta/Manifest.h"

#include <cstdint>
#include <string>
#include "net/HttpSession.h"

namespace {

constexpr uint32_t kNotFound = 404;

enum class Got { Body, NotFound, Failed };

// One GET of a whole document of at most maxLength bytes; a longer one is
// refused before any of its body is read.
Got DownloadBounded(KHttpSession& session, const std::string& path, uint32_t maxLength,
                    std::string* body) {
  body->clear();
  KHttpSession::Reply reply;
  if (!session.OpenRequest(path, -1, -1, &reply)) return reply.refusedStatus == kNotFound ? Got::NotFound : Got::Failed;
  if (reply.length > maxLength) {
    session.NoteRefusal(std::to_string(reply.length) + " bytes, more than the file may have");
  }
  // The length test comes first, so a too-long reply is never read but still reaches CloseRequest.
  const bool ok = reply.length <= maxLength && session.ReadToStream(*body, nullptr);
  session.CloseRequest();
  if (!ok) body->clear();
  return ok ? Got::Body : Got::Failed;
}

}  // namespace

ManifestFetch FetchManifestFiles(KHttpSession& session, const std::string& basePath,
                                 ManifestFiles* fetched) {
  *fetched = ManifestFiles();
  switch (DownloadBounded(session, basePath + kManifestName, kMaxManifestLength, &fetched->document)) {
    case Got::NotFound:
      return ManifestFetch::Absent;
    case Got::Failed:
      return ManifestFetch::Failed;
    case Got::Body:
      break;
  }
  // A signature that cannot be downloaded, even one that answers 404, is Failed rather than
  // Absent, so a manifest without its signature fails the whole fetch.
  if (DownloadBounded(session, basePath + kManifestSignatureName, kMaxManifestSignatureLength,
                      &fetched->signature) != Got::Body) {
    return ManifestFetch::Failed;
  }
  fetched->present = true;
  return ManifestFetch::Fetched;
}
