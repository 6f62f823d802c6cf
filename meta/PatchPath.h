// The patch-path file: where the patch server is. The file on the download host
// holds the patch server's base URL between its first "<" and its last ">".
#pragma once
#include <string>

#include "net/HttpSession.h"


// Reads the patch-path file at url through session (open, not necessarily
// connected), following redirects or not. On success patchHost and
// patchPath (beginning and ending with "/") hold the patch server's address and
// session is connected to patchHost; on failure both keep their values and
// *why (optional) says what failed.
bool FetchPatchPath(KHttpSession& session, const std::string& url, KHttpSession::Redirects redirects,
                    std::string& patchHost,
                    std::string& patchPath, std::string* why = nullptr);
// The patch server's address in a patch-path file's body: the text between the
// first "<" and the last ">" (to the end when that ">" comes first), with a "/"
// added when it does not end with one, split into host and path. Both are
// written only when the result is true.
bool ParsePatchPath(const std::string& body, std::string& patchHost, std::string& patchPath);
// Drops session's request and connection and connects it to patchHost again.
bool Reconnect(KHttpSession& session, const std::string& patchHost);
