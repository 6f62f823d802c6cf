// Runs a child program to its end and says what it cost, for the benchmarks
// that measure whole programs (the patcher, curl, cp).
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// What one child process cost.
struct Cost {
  double seconds = 0, cpu = 0;
  double system = 0;  // the part of cpu spent in the kernel
  long peakKiB = 0;
  int status = -1;
};

// Runs a program to its end through /usr/bin/time, whose report gives its CPU
// seconds and peak resident memory (a child forked from this process would
// count this process's memory as its own).
inline Cost Spawn(const std::vector<std::string>& command, const std::string& folder = "",
                  const std::vector<std::string>* environment = nullptr, const std::string& output = "/dev/null") {
  static int serial = 0;  // one report file per run
  const std::string report = std::filesystem::temp_directory_path() /
                             ("bench-time." + std::to_string(getpid()) + "." + std::to_string(++serial));
  std::vector<std::string> args = {"/usr/bin/time", "-q", "-f", "%U %S %M %x", "-o", report};
  args.insert(args.end(), command.begin(), command.end());
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (environment) {
    for (const std::string& e : *environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  Cost cost;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment ? envp.data() : environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ifstream in(report);
  double user = 0, system = 0;
  if (in >> user >> system >> cost.peakKiB >> cost.status) {
    cost.cpu = user + system;
    cost.system = system;
  }
  std::filesystem::remove(report);
  return cost;
}

}  // namespace bench
