// The procedure's steps on the process-wide objects.
#include "app/PatchFiles.h"
#include "app/PatchOptions.h"
#include "app/PatchStatus.h"
#include "app/Patcher.h"
#include "app/Procedure.h"
#include "meta/PatchInfoDoc.h"
#include "platform/Errors.h"
#include "platform/System.h"
#include "workers/CompareFiles.h"

namespace {

class CRealPatchSteps : public IntPatchSteps {
 public:
  void OpenOptions() override { ::OpenOptions(); }
  void StoreDirectStart(uint32_t value) override { optionsKey.WriteDword(kDirectStartValue, value, false); }
  bool OpenSession() override { return Patcher().session.Open("OSTREND_PATCHER"); }
  bool FetchPatchPath(const std::string& url) override { return Patcher().FetchPatchPath(url, 1); }
  bool FetchPatchInfo() override {
    CPatcher& patcher = Patcher();
    return ::FetchPatchInfo(patcher.patchInfo, patcher.session, patcher.patchPath, invalidMarksKey, cacheMarksKey);
  }
  bool Reconnect() override { return Patcher().Reconnect(); }
  bool IsSelfUpdateNeeded() override { return Patcher().IsSelfUpdateNeeded(); }
  bool SelfUpdate(const ProgressCallback& progress) override { return Patcher().SelfUpdate(progress); }
  bool RestartPatcher(const std::string& commandLine) override {
    return Patcher().RestartPatcher(commandLine);
  }
  bool CompareLocalFiles(const ProgressCallback& progress) override {
    CPatcher& patcher = Patcher();
    return ::CompareLocalFiles(patcher.workers, patcher.cancelRequested, platform::ProcessorCount(), patcher.localFiles,
                               patcher.patchInfo.files, patcher.installDir, progress);
  }
  void BuildWorkList() override { Patcher().BuildWorkList(); }
  bool DownloadPatchFiles(int32_t workerCount, const ProgressCallback& overall,
                          const ProgressCallback& file) override {
    return ::DownloadPatchFiles(Patcher(), Status(), workerCount, overall, file);
  }
  bool LaunchClient(const std::string& clientPath, const std::string& arguments) override {
    return Patcher().LaunchClient(clientPath, arguments);
  }
  uint32_t LastError() override { return platform::LastError(); }
  unsigned ProcessorCount() override { return platform::ProcessorCount(); }
  void Wait(uint32_t milliseconds) override { platform::SleepMs(milliseconds); }
};

}  // namespace

IntPatchSteps& RealPatchSteps() {
  static CRealPatchSteps steps;
  return steps;
}
