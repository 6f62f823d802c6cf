// A fresh folder under the system's temporary folder, removed with its content
// when the object goes away.
#pragma once
#include <string>

namespace testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Full path in slash form, without a trailing "/".
  const std::string& Path() const { return path; }
  // Path() + "/" + relative.
  std::string operator/(const std::string& relative) const { return path + "/" + relative; }

 private:
  std::string path;
};

// Writes content to path (creating the folders above it); false on failure.
bool WriteFile(const std::string& path, const std::string& content);
// The whole content of path, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace testsupport
