// CBlockReader never reads past its limit, so that a file still being written
// is read back only where its bytes have landed.
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "archive/Adler32.h"
#include "archive/BlockReader.h"
#include "platform/FileSystem.h"
#include "tests/support/TempDir.h"

namespace {

uint32_t AdlerOf(const std::string& bytes) { return AdlerUpdate(kAdlerInitial, bytes.data(), bytes.size()); }

TEST(BlockReader, ReadsNothingPastItsLimit) {
  testsupport::TempDir dir;
  const std::string path = dir.Path() + "/growing";
  ASSERT_TRUE(testsupport::WriteFile(path, std::string(3 << 20, 'a')));
  std::unique_ptr<platform::File> reading = platform::Fs().Open(path, platform::OpenMode::Read);
  ASSERT_TRUE(reading);
  CBlockReader reader(*reading);
  reader.LimitTo(100);
  uint32_t adler = 0;
  ASSERT_TRUE(reader.Checksum(0, 50, &adler));
  ASSERT_TRUE(reader.Checksum(50, 50, &adler));  // continues: a whole block unless limited
  EXPECT_EQ(adler, AdlerOf(std::string(50, 'a')));
  EXPECT_FALSE(reader.Checksum(90, 20, &adler));

  // The bytes after the limit land now; read once the limit moves past them.
  {
    std::unique_ptr<platform::File> writing = platform::Fs().Open(path, platform::OpenMode::ReadWrite);
    ASSERT_TRUE(writing && writing->Seek(100) && writing->Write(std::string(100, 'b').data(), 100));
  }
  reader.LimitTo(3 << 20);
  ASSERT_TRUE(reader.Checksum(100, 100, &adler));
  EXPECT_EQ(adler, AdlerOf(std::string(100, 'b')));
}

}  // namespace
