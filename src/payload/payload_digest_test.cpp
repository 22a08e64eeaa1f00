#include "payload/payload_digest.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <string>

#include "temp_folder.h"
#include "test_zip.h"

namespace tovren::test {
namespace {

// The CRC of a span, of one block or many, of one range or several read
// side by side, and wherever it starts; a file that ends before the span
// does gives none, and a read that fails tells its error.
TEST(CrcOfFileSpanTest, IsTheSpansCrcWhateverItsSize) {
  TempFolder folder;
  const std::string bytes = PatternBytes((9 << 20) + 11);
  WriteFile(folder.path() / "program", bytes);
  const std::optional<File> file = File::OpenForReading(folder.text("program"), Sharing::Readers);
  ASSERT_TRUE(file);
  constexpr std::uint64_t kStart = 7;
  for (const std::uint64_t count :
       {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{128 << 10}, std::uint64_t{2 << 20},
        std::uint64_t{(2 << 20) + 1}, std::uint64_t{bytes.size() - kStart}}) {
    const auto expected = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + kStart), static_cast<uInt>(count)));
    EXPECT_EQ(CrcOfFileSpan(*file, kStart, count), expected) << count;
  }
  EXPECT_EQ(CrcOfFileSpan(*file, kStart, bytes.size()), std::nullopt);
  EXPECT_EQ(errno, 0);

  const std::optional<File> folderItself = File::OpenForReading(folder.text(), Sharing::Readers);
  ASSERT_TRUE(folderItself);
  EXPECT_EQ(CrcOfFileSpan(*folderItself, 0, bytes.size()), std::nullopt);
  EXPECT_EQ(errno, EISDIR);
}

}  // namespace
}  // namespace tovren::test
