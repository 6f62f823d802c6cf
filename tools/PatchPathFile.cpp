/*
 * Builds the patch-path file's text from a URL after appending a trailing slash and checking the
 * URL against what the patcher can parse.
 */
#include "tools/PatchPathFile.h"

#include "net/Download.h"
#include "platform/System.h"

bool ComposePatchPathFile(const std::string& url, std::string* text, std::string* error) {
  std::string address = url;
  if (!address.empty() && address.back() != '/') address += '/';
  std::string host;
  std::string path;
  // Only the first seven characters are lower-cased, so the scheme matches in any case while the
  // rest of the URL is kept as given; a shorter text fails.
  if (platform::AsciiLower(address.substr(0, 7)) != "http://" || !SplitUrl(address, host, path) ||
      host.empty()) {
    *error = "not an http:// URL with a host and a path: " + url;
    return false;
  }
  if (host.find(':') != std::string::npos) {
    *error = "the patcher ignores a port in the URL: " + url;
    return false;
  }
  for (unsigned char c : address) {
    if (c <= ' ' || c == 0x7F || c == '<' || c == '>') {
      *error = "the URL holds a blank, a control character, '<' or '>': " + url;
      return false;
    }
  }
  *text = "<" + address + ">\n";
  return true;
}
