#include "app/Patcher.h"

#include "app/FrontEnd.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/System.h"

namespace {

// The current folder in the system's form, ending with "\". Its letters keep
// their real case: on a case-sensitive file system another case names another folder.
std::string CurrentInstallDir() {
  std::string folder = platform::Fs().CurrentFolder();
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  return folder;
}

}  // namespace

CPatcher::CPatcher() {
  selfName = platform::AsciiLower(platform::BaseName(platform::Fs().ProgramPath()));
  installDir = CurrentInstallDir();
  platform::DeleteFileForced(installDir + selfName + ".tmp");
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
