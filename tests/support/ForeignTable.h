// An archive as another packer writes it: the same entries, its table's text
// with a tab where this packer writes a blank, and the header's table
// checksum to match. The merge cannot rebuild such a table byte for byte.
#pragma once
#include <cstdint>
#include <string>

#include "archive/Adler32.h"
#include "archive/ArchiveFormat.h"
#include "archive/TableCipher.h"

namespace testsupport {

// bytes: a whole archive of version; empty when its table cannot be read.
inline std::string WithForeignTableText(ArchiveVersion version, const std::string& bytes) {
  const ArchiveHeader header = DecodeHeader(reinterpret_cast<const uint8_t*>(bytes.data()));
  std::string table = bytes.substr(kArchiveHeaderSize, header.tableSize);
  auto* raw = reinterpret_cast<uint8_t*>(table.data());
  if (!DecipherStoredTable(version, raw, header.tableSize)) return {};
  table[table.find("<File ") + 5] = '\t';
  if (!EncipherStoredTable(version, raw, header.tableSize)) return {};
  ArchiveHeader other = header;
  other.tableChecksum = AdlerUpdate(kAdlerInitial, table.data(), table.size());
  const auto head = EncodeHeader(other);
  return std::string(head.begin(), head.end()) + table + bytes.substr(kArchiveHeaderSize + header.tableSize);
}

}  // namespace testsupport
