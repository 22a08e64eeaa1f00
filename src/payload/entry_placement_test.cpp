#include "payload/entry_placement.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "platform/held_folder.h"
#include "temp_folder.h"
#include "test_zip.h"

namespace tovren::test {
namespace {

// A large file, read in several blocks past the cache, is kept only when it
// holds every one of the entry's bytes: one byte changed in a block amid the
// others, or in the last one, and it is not.
TEST(OpenIfItHoldsTest, ALargeFileHoldsTheEntryOnlyInEveryBlock) {
  TempFolder folder;
  const std::string bytes = PatternBytes((5 << 20) + 777);
  const std::optional<HeldFolder> device = HeldFolder::Open(folder.text());
  ASSERT_TRUE(device);
  ArchiveEntry entry;
  entry.name = u"map.dbp";
  entry.size = bytes.size();
  entry.crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  for (const std::size_t changed :
       {std::string::npos, std::size_t{(2 << 20) + 3}, bytes.size() - 1}) {
    std::string held = bytes;
    if (changed != std::string::npos) held[changed] ^= 0x21;
    WriteFile(folder.path() / "map.dbp", held);
    EXPECT_EQ(OpenIfItHolds(*device, u"map.dbp", entry).has_value(), changed == std::string::npos)
        << changed;
  }
}

}  // namespace
}  // namespace tovren::test
