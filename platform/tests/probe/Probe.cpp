// The program the platform tests start. It writes its working folder, the
// variable OSTREND_PROBE and its arguments, one a line, to probe.out in its
// working folder (whole or not at all). Started as "probe hold NAME" it takes
// the named mutex instead, writes "held" (or "exists", "failed") in place of
// the arguments, and keeps the mutex until probe.release appears there. As
// "probe replace N" it replaces itself (ReplaceProcess) by "probe exit N",
// which reports as usual and ends with the exit status N. As "probe own ..."
// it reports its own command line and its arguments as the platform layer
// reads them (platform::OwnCommandLine, OwnArguments) instead of argv. As
// "probe lock FILE" it opens FILE as a game holds its files (sharing reading
// only), writes "locked" (or "failed"), and keeps it open until
// probe.release appears. As "probe handle N" it reports whether the handle
// numbered N is open in it ("open" or "closed"; Windows only) and writes
// "standard output" to its standard output.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/Arguments.h"
#include "platform/FileSystem.h"
#include "platform/NamedMutex.h"
#include "platform/Process.h"
#include "platform/System.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

bool Report(const std::string& text) {
  platform::FileSystem& fs = platform::Fs();
  std::unique_ptr<platform::File> out = fs.Open("probe.out.part", platform::OpenMode::CreateAlways);
  if (!out || !out->Write(text.data(), static_cast<uint32_t>(text.size()))) return false;
  out.reset();
  return fs.Move("probe.out.part", "probe.out", true);
}

void WaitForRelease() {
  for (int i = 0; i < 6000 && !platform::FileExists("probe.release"); ++i) platform::SleepMs(10);
}

// Holds path open as a game holds its files (others may read it; nobody may
// write, rename or delete it), reports "locked" while it does, and closes it
// once released. False when it cannot be opened.
bool HoldOpen(const std::string& path, const std::string& text) {
#ifdef _WIN32
  const std::wstring wide = platform::NarrowToWide(path);
  HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool reported = Report(text + "locked\n");
  WaitForRelease();
  ::CloseHandle(file);
#else
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  const bool reported = Report(text + "locked\n");
  WaitForRelease();
  close(file);
#endif
  return reported;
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
    WaitForRelease();
    return 0;
  }
  if (argc >= 2 && std::string(argv[1]) == "own") {
    text += platform::OwnCommandLine() + "\n";
    const std::vector<std::string> own = platform::OwnArguments();
    for (size_t i = 1; i < own.size(); ++i) text += own[i] + "\n";
    return Report(text) ? 0 : 1;
  }
  if (argc == 3 && std::string(argv[1]) == "lock") {
    // The file's name as the system holds it, whatever the code page.
    const std::vector<std::string> own = platform::OwnArguments();
    const std::string path = own.size() == 3 ? own[2] : std::string(argv[2]);
    if (HoldOpen(path, text)) return 0;
    Report(text + "failed\n");
    return 1;
  }
  if (argc == 3 && std::string(argv[1]) == "handle") {
#ifdef _WIN32
    // Open when the number names a file here: its name, as the system has it.
    const auto handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(argv[2], nullptr, 10)));
    wchar_t name[1024];
    const DWORD length = ::GetFinalPathNameByHandleW(handle, name, 1024, FILE_NAME_NORMALIZED);
    text += length > 0 && length < 1024 ? "open " + platform::WideToUtf8(std::wstring(name, length)) + "\n"
                                        : std::string("closed\n");
    DWORD wrote = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "standard output", 15, &wrote, nullptr);
#endif
    return Report(text) ? 0 : 1;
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
