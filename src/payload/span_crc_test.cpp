#include "payload/span_crc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "payload/entry_placement.h"
#include "platform/held_folder.h"
#include "temp_folder.h"
#include "test_zip.h"

namespace tovren::test {
namespace {

std::uint32_t CrcOf(const std::string& bytes, std::size_t start, std::size_t count) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + start), static_cast<uInt>(count)));
}

// The span's CRC-32 is put together from its ranges in order, whatever the
// number of readers, however the span falls on ranges and blocks, and
// wherever it starts; a span that ends the file is refused when the file
// goes on or ends before it, and a file that ends before any span is.
TEST(CrcOfSpanTest, IsTheSpansCrcHoweverItIsRead) {
  TempFolder folder;
  constexpr std::size_t kRange = 64 << 10;
  constexpr std::size_t kBlock = 16 << 10;
  const std::string bytes = PatternBytes(10 * kRange + 123);
  WriteFile(folder.path() / "file", bytes);
  const std::optional<File> file = File::OpenForReading(folder.text("file"), Sharing::Readers);
  ASSERT_TRUE(file);
  struct Case {
    std::uint64_t offset;
    std::uint64_t count;
    int threads;
    bool endsThere;
    bool holds;
  };
  const std::uint64_t size = bytes.size();
  for (const Case& c : {
           Case{0, size, 1, true, true}, Case{0, size, 3, true, true},
           Case{0, size, 16, false, true},  // more readers than ranges
           Case{7, size - 7, 4, true, true},
           Case{0, kRange, 2, false, true},      // one range, the file going on
           Case{0, kRange - 1, 2, false, true},  // within one block's end
           Case{0, size - 1, 3, true, false},    // the file goes on past it
           Case{0, size + 1, 3, false, false},   // the file ends first
           Case{5, size, 3, false, false},       // likewise, from further on
           Case{size, 0, 3, false, true},        // nothing to read
       }) {
    const SpanCrc got =
        CrcOfSpan(*file, c.offset, c.count, SpanReading{kRange, kBlock, c.threads, c.endsThere});
    const std::string what = std::to_string(c.offset) + "+" + std::to_string(c.count) + " on " +
                             std::to_string(c.threads);
    if (c.holds) {
      EXPECT_EQ(got.crc, CrcOf(bytes, c.offset, c.count)) << what;
    } else {
      EXPECT_EQ(got.crc, std::nullopt) << what;
      EXPECT_EQ(got.errorNumber, 0) << what;
    }
  }
}

// Read past the cache, as a kept file is, the ranges still add up to the
// file's CRC-32; a read that fails tells its error.
TEST(CrcOfSpanTest, ReadsPastTheCacheAndTellsAFailedRead) {
  TempFolder folder;
  const std::string bytes = PatternBytes((3 << 20) + 5);
  WriteFile(folder.path() / "file", bytes);
  std::optional<File> file = File::OpenForReading(folder.text("file"), Sharing::Readers);
  ASSERT_TRUE(file);
  file->ReadPastCache();
  const SpanReading how{512 << 10, 512 << 10, 4, true};
  EXPECT_EQ(CrcOfSpan(*file, 0, bytes.size(), how).crc, CrcOf(bytes, 0, bytes.size()));

  std::optional<File> folderItself = File::OpenForReading(folder.text(), Sharing::Readers);
  ASSERT_TRUE(folderItself);
  const SpanCrc failed = CrcOfSpan(*folderItself, 0, bytes.size(), how);
  EXPECT_EQ(failed.crc, std::nullopt);
  EXPECT_EQ(failed.errorNumber, EISDIR);
}

// A large file is kept only when every one of its ranges holds the entry's
// bytes: one byte changed in a range amid the others, or in the last one,
// and it is not.
TEST(OpenIfItHoldsTest, ALargeFileHoldsTheEntryOnlyInEveryRange) {
  TempFolder folder;
  const std::string bytes = PatternBytes((5 << 20) + 777);
  const std::optional<HeldFolder> device = HeldFolder::Open(folder.text());
  ASSERT_TRUE(device);
  ArchiveEntry entry;
  entry.name = u"map.dbp";
  entry.size = bytes.size();
  entry.crc = CrcOf(bytes, 0, bytes.size());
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
