// The command-line side of the subcommands: options, messages and exit statuses.
// The work itself is in the operations they call.
#include <CLI/App.hpp>
#include <CLI/CLI.hpp>

#include <ctime>
#include <CLI/Option.hpp>
#include <CLI/Validators.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "archive/FileFingerprint.h"
#include "meta/PatchInfoDoc.h"
#include "net/Download.h"
#include "platform/System.h"
#include "tools/Command.h"
#include "tools/Digest.h"
#include "tools/Files.h"
#include "tools/Keys.h"
#include "tools/PatchPathFile.h"
#include "tools/Release.h"
#include "tools/ReleaseDiff.h"
#include "tools/VerifyRelease.h"

namespace {

// Progress of a long run, redrawn in place on one line of err.
class CProgressLine {
 public:
  // Only a reference to output and the what pointer are kept, so both must outlive the line.
  CProgressLine(PublishOutput& output, const char* what) : output(output), what(what) {}
  // Ends the progress line only when something was drawn, so later messages on err start on a
  // fresh line.
  ~CProgressLine() {
    if (drawn) output.err << "\n";
  }
  void Show(size_t done, size_t total) {
    // Nothing is drawn when progress is off, and a total of 0 also avoids dividing by zero.
    if (!output.showProgress || total == 0) return;
    // Integer percent: 3 done of 8 gives 37.
    const size_t percent = done * 100 / total;
    // The line is redrawn only when the percent changes, and the last step is always drawn. With
    // 1000 files it is redrawn about every 10 files and again at 1000/1000.
    if (drawn && percent == lastPercent && done != total) return;
    // "\r" returns to the start of the line, so each draw overwrites the one before.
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

// What a publisher does after release, with the commands: test what is
// served, then point players at it last. url "" when not given; the web
// root is out less the URL's path when out ends with it.
std::string NextSteps(const std::string& out, const std::string& url) {
  // Without --url, a placeholder address is printed for the publisher to replace.
  std::string address = url.empty() ? std::string("http://HOST/PATH/") : url;
  if (address.back() != '/') address += '/';
  std::string root = "WWW";
  std::string host, path;
  // root keeps the placeholder unless a URL was given and SplitUrl accepted it.
  if (!url.empty() && SplitUrl(address, host, path)) {
    std::error_code failed;
    // A failure to make the path absolute is ignored; the comparison below then simply finds no
    // match.
    std::string folder = Utf8(std::filesystem::absolute(FsPath(out), failed).lexically_normal());
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    std::string served = path;
    while (!served.empty() && served.back() == '/') served.pop_back();
    // tail is the last served.size() characters of the folder, or "" when the folder is shorter.
    std::string tail = folder.size() >= served.size() ? folder.substr(folder.size() - served.size()) : "";
    for (char& c : tail) c = c == '\\' ? '/' : c;
    // If the URL's path comes back as "/game/" and out resolves to "/srv/www/game", then served
    // and tail are both "/game" and root becomes "/srv/www".
    if (!served.empty() && tail == served) root = folder.substr(0, folder.size() - served.size());
  }
  // Prints verify before patch-path, because pointing players at the release should come last.
  return "next: serve it at " + address + " and check what is served:\n"
         "  ostrend-publish verify --key publisher.der " + address + "\n"
         "then, last, point the players at it (the patch-path file is replaced in one rename):\n"
         "  ostrend-publish patch-path " + address + " " + root + "/Ostrend/PatchPath/PatchPath_64.dat\n";
}

}  // namespace

Command DeclareKeygen(CLI::App& app) {
  // The strings live in shared storage because CLI11 writes into them while parsing, after this
  // function has returned; the run lambda holds a copy of the pointer.
  auto paths = std::make_shared<std::pair<std::string, std::string>>();
  CLI::App* command = app.add_subcommand(
      "keygen", "Makes a new RSA-3072 key pair for signing patch info (never overwrites a file).");
  command->add_option("--private", paths->first, "PKCS#8 DER file for the private key (mode 0600)")
      ->required();
  command->add_option("--public", paths->second, "X.509 DER file for the public key")->required();
  return {command, [paths](PublishOutput& output) {
            std::string error;
            // GenerateKeyPair's message is reported unchanged.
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
    std::string url;
    ReleaseSettings settings;
  };
  auto options = std::make_shared<Options>();
  // Set before the option is declared, so this value stays when --serial is not given.
  options->settings.serial = DefaultSerial();
  CLI::App* command = app.add_subcommand(
      "release", "Makes a signed release folder of every file below SOURCE.");
  command->add_option("--key", options->key, "the private key (PKCS#8 DER)")->required();
  // A packing revision of 0 fails the range check and is rejected at parse time.
  command->add_option("--packing", options->settings.revisions.packing, "packing revision (1 or more)")
      ->required()
      ->check(CLI::Range(1u, UINT32_MAX));
  command->add_option("--client", options->settings.revisions.client, "client revision (1 or more)")
      ->required()
      ->check(CLI::Range(1u, UINT32_MAX));
  command->add_option("--serial", options->settings.serial,
                      "the manifest's serial; must grow from release to release "
                      "(default: the current UTC time in microseconds, so never the same twice)");
  command->add_option("--url", options->url,
                      "the address the release will be served at (http://host/path/), "
                      "for the patch-path command printed at the end");
  // Each --previous takes exactly one existing folder, so several releases need the option
  // repeated.
  command->add_option("--previous", options->settings.previous,
                      "a previous release folder players may still hold (repeatable): each plain file that "
                      "changed since gets a delta from its version there, kept when under half the file "
                      "(at most 16 a file, from the first releases given)")
      ->allow_extra_args(false)
      ->check(CLI::ExistingDirectory);
  command->add_option("SOURCE", options->settings.source, "folder of the client files")->required();
  command->add_option("OUT", options->settings.out, "release folder to write (new or empty)")
      ->required();
  return {command, [options](PublishOutput& output) {
            std::string error;
            std::string patchPathText;
            // A URL the patcher could not use is refused before any work.
            if (!options->url.empty() && !ComposePatchPathFile(options->url, &patchPathText, &error)) {
              return ReportFailure(output, "--url: " + error);
            }
            // The private key bytes go straight into the settings that MakeRelease reads.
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
            for (const std::string& warning : ReleaseWarnings(result.files)) {
              output.err << "ostrend-publish: warning: " << warning << "\n";
            }
            output.out << options->settings.out << ": " << result.files.size() << " files, "
                       << result.digests.size() << " check-list digests, packing "
                       << options->settings.revisions.packing << ", client "
                       << options->settings.revisions.client << ", serial "
                       << options->settings.serial << "\n";
            // The delta summary appears only with --previous; the count adds up the delta lists of
            // all entries, and the words are singular for exactly one release or file.
            if (!options->settings.previous.empty()) {
              size_t deltas = 0;
              for (const auto& entry : result.deltas) deltas += entry.second.size();
              output.out << "deltas: " << deltas << " from " << options->settings.previous.size()
                         << " previous release" << (options->settings.previous.size() == 1 ? "" : "s") << " for "
                         << result.deltaFiles << " changed file" << (result.deltaFiles == 1 ? "" : "s") << ": at most "
                         << result.deltaBytes << " bytes to fetch in place of " << result.wholeBytes
                         << " (saves " << result.wholeBytes - result.deltaBytes << " bytes)\n";
            }
            output.out << NextSteps(options->settings.out, options->url);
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
            // If the URL is refused, the short-circuit means the file is never written, and error
            // holds the message of whichever step failed.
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
  command->add_option("RELEASE", args->second,
                      "the release folder, or the URL it is served at (http://host[:port]/path/): "
                      "then what the server or a cache in front of it serves is fetched and checked")
      ->required();
  return {command, [args](PublishOutput& output) {
            std::string key;
            std::string error;
            if (!ReadWholeFile(args->first, &key, &error)) return ReportFailure(output, error);
            std::vector<std::string> differences;
            bool hasManifest = false;
            uint64_t serial = 0;
            const bool served = platform::AsciiLower(args->second.substr(0, 7)) == "http://";
            const bool verified =
                served ? VerifyServedRelease(args->second, key, &differences, &hasManifest, &serial, &error)
                       : VerifyRelease(args->second, key, &differences, &hasManifest, &serial);
            // A non-empty error means the check itself could not run; an empty one with a failed
            // check means differences were found. Only the served branch is handed error.
            if (!verified && !error.empty()) return ReportFailure(output, error);
            if (!verified) {
              // Each difference goes to out, and the summary goes to err as the failure.
              for (const std::string& difference : differences) output.out << difference << "\n";
              return ReportFailure(output, args->second + " does not verify (" +
                                               std::to_string(differences.size()) +
                                               " differences)");
            }
            // Without a manifest there is no serial to show, so the note about missing strong
            // digests is printed instead.
            output.out << args->second << (served ? ": verified as served" : ": verified")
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
            // An unreadable file is reported and the loop goes on, and once any file has failed
            // the exit status stays a failure.
            for (const std::string& file : *files) {
              std::string digest;
              if (FileDigest(file, &digest)) {
                // Digest, two spaces, then the name.
                output.out << digest << "  " << file << "\n";
              } else {
                status = ReportFailure(output, "cannot read " + file);
              }
            }
            return status;
          }};
}

Command DeclareDiff(CLI::App& app) {
  struct Options {
    std::string key, older, newer;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "diff", "Lists what changed from release OLD to NEW and what a player on OLD will download.");
  command->add_option("--key", options->key, "the public key (X.509 DER)")->required();
  command->add_option("OLD", options->older, "the release folder players have now")->required();
  command->add_option("NEW", options->newer, "the release folder to publish")->required();
  return {command, [options](PublishOutput& output) {
            std::string key, error;
            ReleaseDiff diff;
            if (!ReadWholeFile(options->key, &key, &error) ||
                !DiffReleases(options->older, options->newer, key, &diff, &error)) {
              return ReportFailure(output, error);
            }
            int32_t added = 0, changed = 0, removed = 0;
            for (const ReleaseDiffFile& file : diff.files) {
              switch (file.change) {
                case ReleaseDiffFile::Change::Added:
                  ++added;
                  output.out << "added    " << file.name << ": " << file.bytes << " bytes\n";
                  break;
                case ReleaseDiffFile::Change::Changed:
                  ++changed;
                  output.out << "changed  " << file.name << ": " << file.bytes << " bytes";
                  // A merged change shows how many of its entries are fetched and in how many
                  // range requests; any other change is fetched whole.
                  if (file.merged) {
                    output.out << " (merged: " << file.fetchedEntries << " of " << file.entries
                               << " entries in " << file.requests << " range request"
                               << (file.requests == 1 ? "" : "s") << ", with the table)";
                  } else {
                    output.out << " (whole)";
                  }
                  output.out << "\n";
                  break;
                case ReleaseDiffFile::Change::Removed:
                  ++removed;
                  output.out << "removed  " << file.name << " (stays on players' disks)\n";
                  break;
              }
            }
            // When the newer release is refused, the counts are still printed before the failure,
            // but the download size is not.
            if (!diff.refusal.empty()) {
              output.out << added << " added, " << changed << " changed, " << removed << " removed\n";
              return ReportFailure(output, "a player on " + options->older + " refuses " + options->newer + ": " +
                                               diff.refusal);
            }
            // Shown only when the player on the older release accepts the newer one.
            output.out << added << " added, " << changed << " changed, " << removed
                       << " removed; a player on " << options->older << " downloads " << diff.bytes
                       << " bytes\n";
            return kExitOk;
          }};
}
