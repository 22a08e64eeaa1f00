#include "payload/archive_times.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "scoped_time_zone.h"
#include "test_zip.h"

namespace tovren::test {
namespace {

// Local time here is a fixed three hours ahead of UTC, with no daylight
// saving, so the DOS rule's "offset in force now" is known.
class ZoneAheadOfUtcTest : public ::testing::Test {
 private:
  ScopedTimeZone zone_{"XST-3"};
};

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

const FileTime kNoon = FileTimeFromUnixSeconds(1346416496);  // 2012-08-31 12:34:56 UTC

TEST_F(ZoneAheadOfUtcTest, DosTimeIsLocalTimeTakenBackToUtc) {
  const EntryTimes times = DosEntryTimes(DosDateTime(2012, 8, 31, 15, 34, 56));
  EXPECT_EQ(times.lastWriteTime, kNoon);
  EXPECT_EQ(times.lastAccessTime, kNoon);
  EXPECT_EQ(times.creationTime, kNoon);
}

TEST(DosEntryTimesTest, TimesThatNameNoCalendarTimeAreZero) {
  for (std::uint32_t dos : {0u, DosDateTime(2012, 0, 5, 1, 2, 4), DosDateTime(2012, 8, 0, 1, 2, 4),
                            DosDateTime(2012, 2, 30, 1, 2, 4), DosDateTime(2012, 8, 31, 24, 0, 0),
                            DosDateTime(2012, 8, 31, 12, 60, 0)}) {
    const EntryTimes times = DosEntryTimes(dos);
    EXPECT_EQ(times.lastWriteTime, 0u) << std::hex << dos;
    EXPECT_EQ(times.lastAccessTime, 0u);
    EXPECT_EQ(times.creationTime, 0u);
  }
}

constexpr EntryTimes kDos{1, 2, 3};  // access, creation, write

TEST(ApplyTimestampBlockTest, FlagsChooseWhichTimesTheBlockReplaces) {
  const EntryTimes both = ApplyTimestampBlock(kDos, Bytes(TimestampBlock(0x03, {1000, 2000})));
  EXPECT_EQ(both.lastWriteTime, FileTimeFromUnixSeconds(1000));
  EXPECT_EQ(both.lastAccessTime, FileTimeFromUnixSeconds(2000));
  EXPECT_EQ(both.creationTime, 2u);

  const EntryTimes all = ApplyTimestampBlock(kDos, Bytes(TimestampBlock(0x07, {10, 20, 30})));
  EXPECT_EQ(all.lastWriteTime, FileTimeFromUnixSeconds(10));
  EXPECT_EQ(all.lastAccessTime, FileTimeFromUnixSeconds(20));
  EXPECT_EQ(all.creationTime, FileTimeFromUnixSeconds(30));

  // Without the modification flag the first time is the access time.
  const EntryTimes access = ApplyTimestampBlock(kDos, Bytes(TimestampBlock(0x02, {-86400})));
  EXPECT_EQ(access.lastAccessTime, FileTimeFromUnixSeconds(-86400));
  EXPECT_EQ(access.lastWriteTime, 3u);
}

TEST(ApplyTimestampBlockTest, FindsTheBlockBehindOtherBlocks) {
  const std::string extra =
      OtherBlock(0x7875, 11) + OtherBlock(0x0001, 300) + TimestampBlock(0x01, {1000});
  EXPECT_EQ(ApplyTimestampBlock(kDos, Bytes(extra)).lastWriteTime, FileTimeFromUnixSeconds(1000));
}

TEST(ApplyTimestampBlockTest, SecondsAreSigned32Bit) {
  const EntryTimes times = ApplyTimestampBlock(kDos, Bytes(TimestampBlock(0x01, {-1})));
  EXPECT_EQ(times.lastWriteTime, FileTimeFromUnixSeconds(-1));
}

TEST(ApplyTimestampBlockTest, TimesPastTheFieldsEndAreSkipped) {
  // Flags announce three times; the field ends after the first and half the second.
  std::string extra = TimestampBlock(0x07, {1000, 2000, 3000});
  extra.resize(4 + 1 + 4 + 2);
  const EntryTimes times = ApplyTimestampBlock(kDos, Bytes(extra));
  EXPECT_EQ(times.lastWriteTime, FileTimeFromUnixSeconds(1000));
  EXPECT_EQ(times.lastAccessTime, 1u);
  EXPECT_EQ(times.creationTime, 2u);
}

TEST(ApplyTimestampBlockTest, FieldsWithoutAReadableBlockKeepTheDosTimes) {
  const std::vector<std::string> fields = {
      "",
      "UT\x05",                          // no more than 4 bytes
      std::string("UT\x01\x00", 4),      // a header and nothing else
      std::string("UT\x01\x00\x01", 5),  // flags announce a time that is not there
      OtherBlock(0x0001, 8),             // no timestamp block
      OtherBlock(0x0001, 300).substr(0, 40) + TimestampBlock(0x01, {5}),  // hidden in a cut block
  };
  for (const std::string& field : fields) {
    const EntryTimes times = ApplyTimestampBlock(kDos, Bytes(field));
    EXPECT_EQ(times.lastWriteTime, 3u) << field.size();
    EXPECT_EQ(times.lastAccessTime, 1u);
  }
}

}  // namespace
}  // namespace tovren::test
