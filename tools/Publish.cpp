#include "tools/Publish.h"

#include <CLI/App.hpp>
#include <CLI/CLI.hpp>
#include <CLI/Error.hpp>
#include <functional>
#include <string>
#include <vector>

#include "tools/Command.h"

namespace {

constexpr CommandDeclaration kCommands[] = {
    DeclareKeygen, DeclareRelease, DeclarePatchPath, DeclareVerify, DeclareHash, DeclarePack, DeclareInspect, DeclareDiff,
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

  PublishOutput output{out, err, showProgress};
  // A word where the subcommand goes that names none is said to be one, with
  // the list (the parser would only call it an unexpected argument).
  if (args.size() > 1 && !args[1].empty() && args[1][0] != '-') {
    std::string names;
    bool known = false;
    for (const Command& command : commands) {
      known |= command.parser->get_name() == args[1];
      names += (names.empty() ? "" : ", ") + command.parser->get_name();
    }
    if (!known) {
      ReportFailure(output, "unknown subcommand \"" + args[1] + "\"; the subcommands are " + names);
      return kExitUsage;
    }
  }
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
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
