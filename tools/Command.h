// The subcommands of ostrend-publish. Each one declares its options on the
// command-line parser and hands back what runs it once the line has parsed;
// Publish.cpp lists them, so a new subcommand is one declaration and one line
// in that list.
#pragma once
#include <functional>
#include <ostream>
#include <string>

namespace CLI {
class App;
}

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Where a subcommand writes: results to out, errors and warnings to err (one
// line each, starting "ostrend-publish: "); progress lines only when asked.
struct PublishOutput {
  std::ostream& out;
  std::ostream& err;
  bool showProgress = false;
};

// Runs a parsed subcommand; returns the exit status.
using CommandRun = std::function<int(PublishOutput&)>;
struct Command {
  CLI::App* parser = nullptr;  // the subcommand's own parser, owned by the app
  CommandRun run;
};
// Adds a subcommand (with --help) to app.
using CommandDeclaration = Command (*)(CLI::App& app);

Command DeclareKeygen(CLI::App& app);
Command DeclareRelease(CLI::App& app);
Command DeclarePatchPath(CLI::App& app);
Command DeclareVerify(CLI::App& app);
Command DeclareHash(CLI::App& app);
Command DeclarePack(CLI::App& app);
Command DeclareInspect(CLI::App& app);
Command DeclareDiff(CLI::App& app);

// Writes "ostrend-publish: " and text on one line to err; returns kExitFailure.
int ReportFailure(PublishOutput& output, const std::string& text);
