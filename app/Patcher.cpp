#include "app/Patcher.h"

#include "app/FrontEnd.h"
#include "app/StartUp.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/System.h"

namespace {

// The current folder in the system's form, ending with "\". Its letters keep
// their real case: on a case-sensitive file system another case names another
// folder. "" when it cannot be the installation folder (InstallFolderRefusal).
std::string CurrentInstallDir() {
  std::string folder = platform::Fs().CurrentFolder();
  if (!InstallFolderRefusal(folder).empty()) return {};
  if (folder.back() != '\\') folder += '\\';
  return folder;
}

}  // namespace

CPatcher::CPatcher() {
  selfName = platform::AsciiLower(platform::BaseName(platform::Fs().ProgramPath()));
  installDir = CurrentInstallDir();
  if (!installDir.empty()) platform::DeleteFileForced(installDir + selfName + ".tmp");
}

CPatcher::CPatcher(const std::string& installFolder, const std::string& ownName)
    : installDir(installFolder), selfName(platform::AsciiLower(ownName)) {
  if (installDir.empty() || (installDir.back() != '\\' && installDir.back() != '/')) installDir += '\\';
}

void CPatcher::RedrawStatus() {
  if (window) window->RedrawStatus();
}
void CPatcher::RedrawFileBar() {
  if (window) window->RedrawFileBar();
}
void CPatcher::RedrawOverallBar() {
  if (window) window->RedrawOverallBar();
}
void CPatcher::RefreshDirectStart() {
  if (window) window->RefreshDirectStart();
}

void CPatcher::ClearWorkList() { workList.clear(); }
