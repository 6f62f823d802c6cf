#include "tools/Files.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/FileSystem.h"

namespace {

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

bool Fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error) {
  std::unique_ptr<platform::File> file = platform::Fs().Open(path, platform::OpenMode::Read);
  uint64_t length = 0;
  if (!file || !file->Length(&length)) return Fail(error, "cannot read " + path);
  if (length > UINT32_MAX) return Fail(error, path + " is too large");
  bytes->assign(length, '\0');
  uint32_t got = 0;
  if (length && (!file->Read(bytes->data(), static_cast<uint32_t>(length), &got) || got != length)) {
    return Fail(error, "cannot read " + path);
  }
  return true;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string* error) {
  std::unique_ptr<platform::File> file = platform::Fs().Open(path, platform::OpenMode::CreateAlways);
  if (!file || (!bytes.empty() && !file->Write(bytes.data(), static_cast<uint32_t>(bytes.size())))) {
    return Fail(error, "cannot write " + path);
  }
  return true;
}

bool WriteNewFile(const std::string& path, const std::string& bytes, bool privateToOwner,
                  std::string* error) {
  // "x": fails when the file exists, so nothing is ever overwritten.
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "wbx"));
  if (!file) {
    std::error_code ignored;
    if (std::filesystem::exists(path, ignored)) return Fail(error, path + " exists already");
    return Fail(error, "cannot create " + path);
  }
  if (privateToOwner) {
    std::error_code failed;
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace, failed);
    if (failed) return Fail(error, "cannot make " + path + " private");
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
      std::fflush(file.get()) != 0) {
    return Fail(error, "cannot write " + path);
  }
  return true;
}
