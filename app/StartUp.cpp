#include "app/StartUp.h"

#include "app/FrontEnd.h"
#include "app/Launch.h"
#include "app/PatchStatus.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/System.h"

std::string CommandLineFromArguments(int argc, const char* const* argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += platform::QuoteArgument(argv[i]);
  }
  // The bytes as given, text or not: they are handed on, never shown.
  return line;
}

std::string InstallFolderRefusal(const std::string& folder) {
  if (folder.empty()) return "Unable to read the current folder";
  if (platform::SameFolder(folder, "/") || platform::SameFolder(folder, platform::HomeFolder())) {
    return "This folder is not the game's folder";
  }
  return {};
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
