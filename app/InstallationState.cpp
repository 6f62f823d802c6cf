/*
 * Reads and writes the installation's record of its highest accepted manifest serial, a fixed head
 * followed by the decimal serial and a line feed, and merges two such serials. Reading tells a
 * missing record (not known) apart from one that is present but malformed (known, serial 0).
 */
#include "app/InstallationState.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/FileNames.h"
#include "platform/FileSystem.h"

namespace {

constexpr char kStateHead[] = "ostrend-patcher state 1\naccepted-serial ";
// Reading stops after this many bytes, so a longer record fails the checks below.
constexpr uint32_t kStateLimit = 256;

std::string StatePath(const std::string& installDir) { return installDir + platform::kInstallationStateName; }

}  // namespace

AcceptedSerial ReadInstallationSerial(const std::string& installDir) {
  AcceptedSerial accepted;
  platform::FileInfo info;
  const std::string path = StatePath(installDir);
  if (!platform::Fs().Stat(path, &info)) return accepted;
  // Known from here on: any later failure returns serial 0, not "no record".
  accepted.known = true;
  std::unique_ptr<platform::File> file = platform::Fs().Open(path, platform::OpenMode::Read);
  std::string text(kStateLimit, '\0');
  uint32_t got = 0;
  if (!file || !file->Read(text.data(), kStateLimit, &got)) return accepted;
  text.resize(got);
  const std::string head = kStateHead;
  // Head, at least one character and a closing line feed, so the record "…accepted-serial 42\n"
  // yields "42".
  if (text.compare(0, head.size(), head) != 0 || text.size() < head.size() + 2 || text.back() != '\n') return accepted;
  const std::string number = text.substr(head.size(), text.size() - head.size() - 1);
  if (number.empty() || number.size() > 20 || number.find_first_not_of("0123456789") != std::string::npos) {
    return accepted;
  }
  accepted.serial = std::strtoull(number.c_str(), nullptr, 10);
  return accepted;
}

bool WriteInstallationSerial(const std::string& installDir, uint64_t serial) {
  return platform::ReplaceFileText(StatePath(installDir), kStateHead + std::to_string(serial) + "\n");
}

AcceptedSerial HigherSerial(const AcceptedSerial& a, const AcceptedSerial& b) {
  AcceptedSerial higher;
  higher.known = a.known || b.known;
  // An unknown side counts as 0, so known 7 against unknown gives known 7.
  higher.serial = std::max(a.known ? a.serial : 0, b.known ? b.serial : 0);
  return higher;
}
