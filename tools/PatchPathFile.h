// The patch-path file: the patch server's base URL between "<" and ">".
#pragma once
#include <string>

// The file's text for url ("<" url ">" and a line break), with "/" appended to
// url when it does not end with one. False, with *error, for a URL the patcher
// cannot use: not "http://", no host or no path, a port in the host (the
// patcher connects on its own port), or blanks, control characters, "<" or ">"
// (which would become part of the address).
bool ComposePatchPathFile(const std::string& url, std::string* text, std::string* error);
