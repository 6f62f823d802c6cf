// How URLs and file names become KHttpSession transfers.
#pragma once
#include <cstdint>
#include <string>

#include "net/HttpSession.h"

// The largest document DownloadDocument accepts; larger ones are refused before
// any of the body is read.
inline constexpr uint32_t kMaxDocumentLength = 64u << 20;

// Splits an "http://" URL into host and path (from the first "/" after the
// host on, query text included). Both keep their case. host and path are
// written only when the result is true.
bool SplitUrl(std::string url, std::string& host, std::string& path);

// Downloads a whole document into memory with one GET on session, which must be
// open and connected to the document's host. The request is closed afterwards
// whether the read succeeded or not. On success document holds exactly the
// reply's Content-Length bytes, undecoded; on failure it is left empty and
// session.FailureReason() says why.
bool DownloadDocument(KHttpSession& session, const std::string& path, KHttpSession::Redirects redirects,
                      std::string& document);

// The request path of a patch file: patchPath (already a path of the server's,
// sent as it is) followed by the relative path, with every "\" turned into "/"
// and every byte other than "/" and the unreserved characters (letters,
// digits, "-", ".", "_", "~") percent-encoded.
std::string RemotePath(const std::string& patchPath, const std::string& relativePath);
