// Code that the program carries as bytes and loads only when it is needed (the
// desktop front end, so that a run on a terminal maps none of the toolkit's
// libraries). The loaded code resolves what it uses of the program against the
// program itself, which therefore exports its symbols.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class LoadedModule {
 public:
  LoadedModule() = default;
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  // Loaded code stays for the life of the process: the libraries it brings
  // (a toolkit with threads of its own) cannot be unloaded safely.
  ~LoadedModule() = default;

  // Loads the module image bytes[0, size) under name, every symbol bound at
  // once, so that a missing one fails here rather than at its first call.
  // False with *why set when it cannot be loaded.
  bool Load(const uint8_t* bytes, size_t size, const char* name, std::string* why);
  // The address of an exported symbol of the loaded module; null when absent.
  void* Symbol(const char* symbol) const;

 private:
  void* handle = nullptr;
};

}  // namespace platform
