/*
 * Builds the text answering a first argument of --version, --help or -h; any other first argument,
 * or none at all, gives an empty string so that the run goes on.
 */
#include "app/Usage.h"

#include "ostrend/BuildConfig.h"

std::string InfoRequestText(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return std::string();
  const std::string& first = arguments[1];
  if (first == "--version") return std::string("ostrend-patcher ") + buildconfig::kVersion + "\n";
  // Only the first argument counts: "-x --help" gives an empty string.
  if (first != "--help" && first != "-h") return std::string();
  return "Usage: ostrend-patcher [arguments for the game]\n"
         "Brings the game in the current folder up to date, then starts it with\n"
         "the arguments given. Run it from the game's folder.\n"
         "\n"
         "  -h, --help   show this text and end\n"
         "  --version    show the version and end\n"
         "\n"
         "On a terminal, Ctrl+C asks whether to cancel the run.\n";
}
