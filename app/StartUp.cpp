#include "app/StartUp.h"

#include "app/FrontEnd.h"
#include "app/Launch.h"
#include "app/PatchStatus.h"
#include "platform/FileSystem.h"
#include "platform/System.h"

namespace {

// One argument, written so that the command-line rules give it back unchanged.
std::string Quoted(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  size_t slashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    quoted.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    quoted += c;
  }
  // Backslashes before the closing quote are doubled.
  quoted.append(slashes * 2, '\\');
  return quoted + "\"";
}

}  // namespace

std::string CommandLineFromArguments(int argc, const char* const* argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += Quoted(argv[i]);
  }
  if (platform::NarrowToWide(line).empty()) return {};
  return line;
}

std::string PartnerPortalMessage(const std::string& folder, int argumentCount) {
  if (argumentCount != 1) return {};
  if (platform::FileExists(folder + "\\OTPELAN.exe")) return "Please launch Ostrend using Pelan client.";
  if (platform::FileExists(folder + "\\OTYUL.exe")) return "Please launch Ostrend using Yul client.";
  return {};
}

bool TakeSingleInstanceMutex(PatchStatus& status) {
  bool alreadyExists = false;
  return status.singleInstanceMutex.Create(kSingleInstanceMutexName, &alreadyExists) && !alreadyExists;
}

void RefuseSecondInstance(IntFrontEnd& frontEnd) {
  frontEnd.CloseMessage(1);
  frontEnd.ShowMessage(L"Ostrend is already running.",
                       L"GameGuard is already running. Close the game and restart.", MessageOk);
  CloseRunningGame();
  frontEnd.RequestClose();
}
