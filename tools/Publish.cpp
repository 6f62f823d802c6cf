#include "tools/Publish.h"

#include <CLI/App.hpp>
#include <CLI/CLI.hpp>
#include <CLI/Error.hpp>
#include <functional>

#include "tools/Command.h"

namespace {

constexpr CommandDeclaration kCommands[] = {
    DeclareKeygen, DeclareRelease, DeclarePatchPath, DeclareVerify, DeclareHash, DeclarePack, DeclareInspect,
};

std::string OneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

int ReportFailure(PublishOutput& output, const std::string& text) {
  output.err << "ostrend-publish: " << OneLine(text) << "\n";
  return kExitFailure;
}

int RunPublish(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               bool showProgress) {
  CLI::App app{"Makes the keys, releases and patch-path files that the patcher reads.",
               "ostrend-publish"};
  app.require_subcommand(1);
  // Options are written "--name" on every system: on Windows a path that
  // begins with "/" (the current drive's root) is a path, not an option.
  app.allow_windows_style_options(false);
  std::vector<Command> commands;
  for (CommandDeclaration declare : kCommands) commands.push_back(declare(app));

  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  PublishOutput output{out, err, showProgress};
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) {  // --help
      app.exit(error, out, err);
      return kExitOk;
    }
    output.err << "ostrend-publish: " << OneLine(error.what()) << "\n";
    return kExitUsage;
  }
  for (Command& command : commands) {
    if (command.parser->parsed()) return command.run(output);
  }
  return kExitUsage;
}
