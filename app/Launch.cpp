#include "app/Launch.h"

#include <cstdint>
#include <set>
#include <vector>

#include "app/Log.h"
#include "app/Patcher.h"
#include "platform/Errors.h"
#include "platform/Executable.h"
#include "platform/FileNames.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/WindowList.h"

namespace {

constexpr char kSupportSource[] = "data\\supportfiles\\";
constexpr char kSupportDestination[] = "data\\";
constexpr char kGameWindowTitle[] = "Ostrend";
constexpr int kMaxClosePasses = 16;

}  // namespace

std::string LoaderPath(const std::string& installDir) { return installDir + "\\" + platform::kLoaderName; }

std::string LoaderArguments(const std::string& installDir, const std::string& clientPath,
                            const std::string& arguments) {
  return platform::QuoteArgument(platform::NativePath(installDir + clientPath), true) + " " + arguments;
}

bool CPatcher::LaunchClient(std::string clientPath, std::string arguments) {
  InstallSupportFiles(installDir);
  const std::string client = installDir + clientPath;
  const std::string folder = client.substr(0, client.rfind('\\'));
  // A loader that an earlier patcher installed without the mark of a program
  // gets it now (a failure shows as the start's own).
  platform::MarkIfProgram(LoaderPath(installDir), "");
  return platform::StartProgram(LoaderPath(installDir), LoaderArguments(installDir, clientPath, arguments),
                                folder) == platform::kErrorSuccess;
}

bool CPatcher::RestartPatcher(std::string commandLine) {
  // The new patcher takes over this process once the run has ended
  // (FinishRestart), keeping its terminal and its signals; here it is only
  // made sure that there is one.
  const std::string self = installDir + selfName;
  if (!platform::FileExists(self)) {
    platform::SetLastError(platform::kErrorFileNotFound);
    return false;
  }
  restartProgram = self;
  restartArguments = commandLine;
  return true;
}

bool CPatcher::FinishRestart() {
  if (restartProgram.empty()) return true;
  platform::ReplaceWithProgram(restartProgram, restartArguments, installDir);
  return platform::StartProgram(restartProgram, restartArguments, installDir) == platform::kErrorSuccess;
}

bool InstallSupportFiles(std::string folder) {
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  const std::string source = folder + kSupportSource;
  std::vector<std::string> names;
  if (!platform::Fs().List(source, "*.dl-", &names)) return true;
  for (const std::string& name : names) {
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".dl-") != 0) continue;
    // Only the installation's own files are installed: a link could name any
    // file at all, which the game would then load.
    platform::FileInfo info;
    if (platform::Fs().Stat(source + name, &info) && info.isLink) {
      LogLine("support file skipped, a link: " + std::string(kSupportSource) + name);
      continue;
    }
    const std::string target = folder + kSupportDestination + name.substr(0, name.size() - 4) + ".dll";
    platform::Fs().Copy(source + name, target, false);
  }
  return true;
}

void CloseRunningGame() {
  // Our own windows may carry the game's title (a message dialog does): this
  // process is never the game.
  const uint32_t self = platform::CurrentProcessId();
  std::set<uint64_t> tried;
  for (int pass = 0; pass < kMaxClosePasses; ++pass) {
    const platform::TopWindow* next = nullptr;
    const std::vector<platform::TopWindow> windows = platform::FindWindowsByTitle(kGameWindowTitle);
    for (const platform::TopWindow& window : windows) {
      if (!tried.count(window.id)) {
        next = &window;
        break;
      }
    }
    if (!next) return;
    tried.insert(next->id);
    if (next->processId != self) platform::TerminateProcessById(next->processId);
  }
}
