// The command-line side of the subcommands: options, messages and exit statuses.
// The work itself is in the operations they call.
#include <CLI/App.hpp>
#include <CLI/CLI.hpp>

#include <ctime>
#include <CLI/Option.hpp>
#include <CLI/Validators.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "archive/FileFingerprint.h"
#include "meta/PatchInfoDoc.h"
#include "tools/Command.h"
#include "tools/Digest.h"
#include "tools/Files.h"
#include "tools/Keys.h"
#include "tools/PatchPathFile.h"
#include "tools/Release.h"
#include "tools/VerifyRelease.h"

namespace {

// Progress of a long run, redrawn in place on one line of err.
class CProgressLine {
 public:
  CProgressLine(PublishOutput& output, const char* what) : output(output), what(what) {}
  ~CProgressLine() {
    if (drawn) output.err << "\n";
  }
  void Show(size_t done, size_t total) {
    if (!output.showProgress || total == 0) return;
    const size_t percent = done * 100 / total;
    if (drawn && percent == lastPercent && done != total) return;
    output.err << "\r" << what << " " << done << "/" << total << " (" << percent << "%)"
               << std::flush;
    lastPercent = percent;
    drawn = true;
  }

 private:
  PublishOutput& output;
  const char* what;
  size_t lastPercent = 0;
  bool drawn = false;
};

}  // namespace

Command DeclareKeygen(CLI::App& app) {
  auto paths = std::make_shared<std::pair<std::string, std::string>>();
  CLI::App* command = app.add_subcommand(
      "keygen", "Makes a new RSA-3072 key pair for signing patch info (never overwrites a file).");
  command->add_option("--private", paths->first, "PKCS#8 DER file for the private key (mode 0600)")
      ->required();
  command->add_option("--public", paths->second, "X.509 DER file for the public key")->required();
  return {command, [paths](PublishOutput& output) {
            std::string error;
            if (!GenerateKeyPair(paths->first, paths->second, &error)) {
              return ReportFailure(output, error);
            }
            output.out << "private key: " << paths->first << " (keep it secret)\n"
                       << "public key: " << paths->second << "\n";
            return kExitOk;
          }};
}

Command DeclareRelease(CLI::App& app) {
  struct Options {
    std::string key;
    ReleaseSettings settings;
  };
  auto options = std::make_shared<Options>();
  options->settings.serial = static_cast<uint64_t>(std::time(nullptr));
  CLI::App* command = app.add_subcommand(
      "release", "Makes a signed release folder of every file below SOURCE.");
  command->add_option("--key", options->key, "the private key (PKCS#8 DER)")->required();
  command->add_option("--packing", options->settings.revisions.packing, "packing revision (1 or more)")
      ->required()
      ->check(CLI::Range(1u, UINT32_MAX));
  command->add_option("--client", options->settings.revisions.client, "client revision (1 or more)")
      ->required()
      ->check(CLI::Range(1u, UINT32_MAX));
  command->add_option("--serial", options->settings.serial,
                      "the manifest's serial; must grow from release to release "
                      "(default: the current UTC time in seconds)");
  command->add_option("SOURCE", options->settings.source, "folder of the client files")->required();
  command->add_option("OUT", options->settings.out, "release folder to write (new or empty)")
      ->required();
  return {command, [options](PublishOutput& output) {
            std::string error;
            if (!ReadWholeFile(options->key, &options->settings.privateKey, &error)) {
              return ReportFailure(output, error);
            }
            ReleaseResult result;
            bool made;
            {
              CProgressLine line(output, "files");
              made = MakeRelease(options->settings, &result, &error,
                                 [&line](size_t done, size_t total) { line.Show(done, total); });
            }
            if (!made) return ReportFailure(output, error);
            for (const std::string& left : result.leftOut) {
              output.err << "ostrend-publish: warning: " << kCheckListName
                         << " leaves out a name whose files differ: " << left << "\n";
            }
            output.out << options->settings.out << ": " << result.files.size() << " files, "
                       << result.digests.size() << " check-list digests, packing "
                       << options->settings.revisions.packing << ", client "
                       << options->settings.revisions.client << ", serial "
                       << options->settings.serial << "\n";
            return kExitOk;
          }};
}

Command DeclarePatchPath(CLI::App& app) {
  auto args = std::make_shared<std::pair<std::string, std::string>>();
  CLI::App* command = app.add_subcommand(
      "patch-path", "Writes a patch-path file that points the patcher at URL.");
  command->add_option("URL", args->first, "the release's base URL (http://host/path/)")->required();
  command->add_option("FILE", args->second, "the patch-path file to write")->required();
  return {command, [args](PublishOutput& output) {
            std::string text;
            std::string error;
            if (!ComposePatchPathFile(args->first, &text, &error) ||
                !ReplaceWholeFile(args->second, text, &error)) {
              return ReportFailure(output, error);
            }
            return kExitOk;
          }};
}

Command DeclareVerify(CLI::App& app) {
  auto args = std::make_shared<std::pair<std::string, std::string>>();
  CLI::App* command = app.add_subcommand(
      "verify", "Checks a release's signatures and every file's fingerprint and digests.");
  command->add_option("--key", args->first, "the public key (X.509 DER)")->required();
  command->add_option("RELEASE", args->second, "the release folder")->required();
  return {command, [args](PublishOutput& output) {
            std::string key;
            std::string error;
            if (!ReadWholeFile(args->first, &key, &error)) return ReportFailure(output, error);
            std::vector<std::string> differences;
            bool hasManifest = false;
            uint64_t serial = 0;
            if (!VerifyRelease(args->second, key, &differences, &hasManifest, &serial)) {
              for (const std::string& difference : differences) output.out << difference << "\n";
              return ReportFailure(output, args->second + " does not verify (" +
                                               std::to_string(differences.size()) +
                                               " differences)");
            }
            output.out << args->second << ": verified"
                       << (hasManifest ? ", manifest serial " + std::to_string(serial)
                                       : std::string(", no manifest (no strong digests)"))
                       << "\n";
            return kExitOk;
          }};
}

Command DeclareHash(CLI::App& app) {
  auto files = std::make_shared<std::vector<std::string>>();
  CLI::App* command = app.add_subcommand(
      "hash", "Prints each file's digest as the check list carries it.");
  command->add_option("FILE", *files, "files to hash")->required();
  return {command, [files](PublishOutput& output) {
            int status = kExitOk;
            for (const std::string& file : *files) {
              std::string digest;
              if (FileDigest(file, &digest)) {
                output.out << digest << "  " << file << "\n";
              } else {
                status = ReportFailure(output, "cannot read " + file);
              }
            }
            return status;
          }};
}
