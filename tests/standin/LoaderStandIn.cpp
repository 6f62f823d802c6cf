// Stand-in for the game's anti-cheat loader in the Windows end-to-end run: it
// writes its working folder and its arguments, one a line, to launch.record
// beside its own file (whole or not at all).
#include <memory>
#include <string>

#include "platform/FileSystem.h"
#include "platform/Paths.h"

int main(int argc, char** argv) {
  platform::FileSystem& fs = platform::Fs();
  std::string text = fs.CurrentFolder() + "\n";
  for (int i = 1; i < argc; ++i) text += std::string(argv[i]) + "\n";
  const std::string record = platform::FolderOf(fs.ProgramPath()) + "/launch.record";
  std::unique_ptr<platform::File> out = fs.Open(record + ".part", platform::OpenMode::CreateAlways);
  if (!out || !out->Write(text.data(), static_cast<uint32_t>(text.size()))) return 1;
  out.reset();
  return fs.Move(record + ".part", record, true) ? 0 : 1;
}
