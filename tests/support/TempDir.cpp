/*
 * Makes a folder with a random, unused name under the system temporary folder and removes it with
 * everything in it when the object ends. The constructor tries up to 100 names and keeps the first
 * one it creates; if none works, Path() stays empty and the destructor does nothing. WriteFile and
 * ReadFile read or replace a whole file at once.
 */
#include "tests/support/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

namespace testsupport {

TempDir::TempDir() {
  // $TMPDIR (else /tmp) on Linux, the user's temporary folder on Windows; a
  // name that no other folder there has, made by this call.
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  // With no temporary folder, path stays empty.
  if (ec) return;
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    // Eight hex digits of a 32-bit random value; for example, 42 gives the suffix 0000002a.
    std::snprintf(name, sizeof(name), "ostrend-test-%08x", static_cast<unsigned>(random()));
    const std::filesystem::path candidate = base / name;
    // create_directory returns false when the name already exists, so a name already taken just
    // leads to the next attempt.
    if (std::filesystem::create_directory(candidate, ec) && !ec) {
      // Replaces the permissions with owner read, write and execute only (0700).
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
      path = candidate.generic_string();
      return;
    }
  }
}

TempDir::~TempDir() {
  if (path.empty()) return;
  std::error_code ec;
  // Read-only files and folders must not stop the clean-up.
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Adds the owner bits without clearing the others, so remove_all can enter each folder and
    // delete what is in it.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path, ec);
}

bool WriteFile(const std::string& path, const std::string& content) {
  std::error_code ec;
  // Errors here are ignored; a missing folder shows up as the ofstream failing to open.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // An empty file and an unreadable one both give "".
  text << in.rdbuf();
  return text.str();
}

}  // namespace testsupport
