/*
 * Appends time-stamped lines to the patcher log under a mutex, rolling the file over to a ".1"
 * copy when a line would take it past its bound. It also builds failure records that pair a system
 * error code with its HRESULT.
 */
#include "app/Log.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>

#include "ostrend/BuildConfig.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/System.h"

CLog::CLog(std::string path, uint64_t maxBytes) : path(std::move(path)), maxBytes(maxBytes) {}

void CLog::Write(const std::string& line) {
  // No path means no log at all, and a line carrying the launch token is dropped whole.
  if (path.empty() || line.find(buildconfig::kLaunchToken) != std::string::npos) return;
  char stamp[32] = {};
  const std::time_t now = std::time(nullptr);
  // The lock covers formatting and the whole size check, rotation and append, so two writers
  // cannot both rotate.
  platform::CMutexLock hold(lock);
  if (const std::tm* utc = std::gmtime(&now)) std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%SZ", utc);
  std::string text = std::string(stamp) + " " + line;
  if (text.back() != '\n') text += '\n';

  platform::FileSystem& fs = platform::Fs();
  platform::FileInfo info;
  // A file of 256,000 bytes plus a 200-byte line passes the default bound, so it is moved over any
  // older ".1" and a new one begins.
  if (fs.Stat(path, &info) && info.length + text.size() > maxBytes) fs.Move(path, path + ".1", true);
  std::unique_ptr<platform::File> file = fs.Open(path, platform::OpenMode::OpenAlways);
  // The first open can fail only because the folder is missing; it is made and the open tried once
  // more.
  if (!file) {
    platform::CreateFolders(platform::FolderOf(path));
    file = fs.Open(path, platform::OpenMode::OpenAlways);
  }
  uint64_t length = 0;
  if (!file || !file->Length(&length) || !file->Seek(length)) return;
  file->Write(text.data(), static_cast<uint32_t>(text.size()));
}

std::string DefaultLogPath() {
  const std::string state = platform::UserStateFolder();
  return state.empty() ? std::string() : state + "/ostrend/patcher.log";
}

CLog& Log() {
  static CLog log(DefaultLogPath());
  return log;
}

void LogLine(const std::string& line) { Log().Write(line); }

std::string FailureRecord(const std::string& context, uint32_t error) {
  const auto signedError = static_cast<int32_t>(error);
  // Error 5 gives 0x80070005, printed as -2147024891; error 0 stays 0.
  const int32_t hresult =
      signedError <= 0 ? signedError : static_cast<int32_t>(0x80070000u | (error & 0xFFFFu));
  char codes[128];
  std::snprintf(codes, sizeof(codes), "    (WIN32 System Error Code : %u)\n    (HRESULT Code : %d)\n",
                error, hresult);
  return context + "\n" + codes;
}
