// The program's own command line as the system keeps it, in UTF-16: nothing
// of it passes through the system's code page.
#include "platform/Arguments.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/win32/Win32Text.h"

namespace platform {

std::string OwnCommandLine() { return ArgumentsOfCommandLine(win32::Narrow(::GetCommandLineW())); }

std::vector<std::string> OwnArguments() {
  int count = 0;
  wchar_t** split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!split) return {};
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(win32::Narrow(split[i]));
  ::LocalFree(split);
  return arguments;
}

}  // namespace platform
