/*
 * Checks made at start-up, before any patching: whether the current folder may be the installation
 * folder, whether a partner portal's installation was started bare, and whether another instance
 * already runs, refusing that one and ending the game's processes.
 */
#include "app/StartUp.h"

#include <vector>

#include "app/FrontEnd.h"
#include "app/Launch.h"
#include "app/PatchStatus.h"
#include "platform/FileSystem.h"
#include "platform/NamedMutex.h"
#include "platform/Process.h"
#include "platform/System.h"

std::string InstallFolderRefusal(const std::string& folder) {
  if (folder.empty()) return "Unable to read the current folder";
  if (platform::IsSystemFolder(folder)) return "This folder is not the game's folder";
  return {};
}

std::string PartnerPortalMessage(const std::string& folder, const std::string& commandLine) {
  // Any argument at all skips the check; only a bare start in a folder holding one of the two
  // executables is refused, and the first one found picks the text.
  if (!platform::SplitCommandLine(commandLine).empty()) return {};
  if (platform::FileExists(folder + "\\OTPELAN.exe")) return "Please launch Ostrend using Pelan client.";
  if (platform::FileExists(folder + "\\OTYUL.exe")) return "Please launch Ostrend using Yul client.";
  return {};
}

bool TakeSingleInstanceMutex(PatchStatus& status) {
  bool alreadyExists = false;
  // Both a mutex that could not be made and one that another instance had already made count as a
  // refusal, so the caller never goes on without holding it.
  return status.singleInstanceMutex.Create(kSingleInstanceMutexName, &alreadyExists) && !alreadyExists;
}

void RefuseSecondInstance(IntFrontEnd& frontEnd) {
  frontEnd.CloseMessage(MessageAnswer::Ok);
  frontEnd.ShowMessage(L"Ostrend is already running.",
                       L"GameGuard is already running. Close the game and restart.", MessageKind::Ok);
  CloseRunningGame();
  frontEnd.RequestClose();
}
