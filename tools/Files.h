// Whole-file reads and writes for the publisher's tool. Errors come back as one
// line of text naming the file.
#pragma once
#include <string>

bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error);
// Creates or truncates path and writes bytes.
bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string* error);
// Creates path, which must not exist yet; with privateToOwner it is made
// readable and writable by its owner alone before anything is written.
bool WriteNewFile(const std::string& path, const std::string& bytes, bool privateToOwner,
                  std::string* error);
