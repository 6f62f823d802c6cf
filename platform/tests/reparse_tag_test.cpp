// Which of Windows' reparse tags make a name a link. Names that only stand for
// content kept elsewhere (a game folder under a cloud-synced Documents folder)
// are plain files, written and replaced as any other.
#include <cstdint>
#include <gtest/gtest.h>

#include "platform/FileSystem.h"

namespace {

TEST(ReparseTags, OnlyTagsThatNameAnotherFileAreLinks) {
  struct Case {
    uint32_t tag;
    bool link;
    const char* what;
  };
  const Case cases[] = {
      {0xA000000Cu, true, "symbolic link"},
      {0xA0000003u, true, "junction or mount point"},
      {0xA000001Du, true, "symbolic link of the Linux subsystem"},
      {0x8000001Bu, true, "alias of a store program"},
      {0x9000001Au, false, "cloud-synced placeholder"},
      {0x9000701Au, false, "cloud-synced placeholder with a provider's bits"},
      {0x80000013u, false, "deduplicated file"},
      {0x80000017u, false, "file compressed by the overlay filter"},
      {0x80000023u, false, "local socket"},
      {0u, false, "no tag"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::ReparseTagIsLink(c.tag), c.link) << c.what;
}

}  // namespace
