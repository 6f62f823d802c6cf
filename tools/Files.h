// Whole-file reads and writes for the publisher's tool. Errors come back as one
// line of text naming the file.
#pragma once
#include <filesystem>
#include <string>

// The publisher's paths are UTF-8 text on every system. A std::filesystem
// path made from a narrow string would read it in the Windows code page, and
// give it back in that code page (throwing for what it cannot hold): these two
// convert as UTF-8 instead. Text that is not valid gives an empty path, and a
// name that is not valid UTF-16 an empty text.
std::filesystem::path FsPath(const std::string& utf8);
std::string Utf8(const std::filesystem::path& path);

bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error);
// Creates the folder that holds path (and every folder above it) when missing.
bool CreateFolderOf(const std::string& path, std::string* error);
// Creates or truncates path and writes bytes (missing folders are created).
bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string* error);
// Puts a file holding bytes in place of path in one rename: written in full
// beside it ("<path>.new") first, so that a reader (a server handing the file
// out) sees the old file or the new one, never a truncated one.
bool ReplaceWholeFile(const std::string& path, const std::string& bytes, std::string* error);
// Creates path (and missing folders), which must not exist yet; with privateToOwner it is made
// readable and writable by its owner alone before anything is written.
bool WriteNewFile(const std::string& path, const std::string& bytes, bool privateToOwner,
                  std::string* error);
