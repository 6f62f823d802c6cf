// The program the platform tests start. It writes its working folder, the
// variable OSTREND_PROBE and its arguments, one a line, to probe.out in its
// working folder (whole or not at all). Started as "probe hold NAME" it takes
// the named mutex instead, writes "held" (or "exists", "failed") in place of
// the arguments, and keeps the mutex until probe.release appears there. As
// "probe replace N" it replaces itself (ReplaceProcess) by "probe exit N",
// which reports as usual and ends with the exit status N.
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/FileSystem.h"
#include "platform/NamedMutex.h"
#include "platform/Process.h"
#include "platform/System.h"

namespace {

bool Report(const std::string& text) {
  platform::FileSystem& fs = platform::Fs();
  std::unique_ptr<platform::File> out = fs.Open("probe.out.part", platform::OpenMode::CreateAlways);
  if (!out || !out->Write(text.data(), static_cast<uint32_t>(text.size()))) return false;
  out.reset();
  return fs.Move("probe.out.part", "probe.out", true);
}

}  // namespace

int main(int argc, char** argv) {
  const char* probe = std::getenv("OSTREND_PROBE");
  std::string text = platform::Fs().CurrentFolder() + "\n" + (probe ? probe : "") + "\n";
  if (argc == 3 && std::string(argv[1]) == "hold") {
    platform::NamedMutex mutex;
    bool exists = false;
    const bool made = mutex.Create(argv[2], &exists);
    if (!Report(text + (!made ? "failed" : exists ? "exists" : "held") + "\n")) return 1;
    for (int i = 0; i < 6000 && !platform::FileExists("probe.release"); ++i) platform::SleepMs(10);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "replace") {
    const std::string self = platform::Fs().ProgramPath();
    platform::ReplaceProcess("\"" + self + "\" exit " + argv[2], "");
    return 125;  // only when the replacement could not start
  }
  for (int i = 1; i < argc; ++i) text += std::string(argv[i]) + "\n";
  if (!Report(text)) return 1;
  return argc == 3 && std::string(argv[1]) == "exit" ? std::atoi(argv[2]) : 0;
}
