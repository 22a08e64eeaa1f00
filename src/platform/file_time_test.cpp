/*
 * Checks the conversions between calendar fields, local time, Unix seconds, ticks and timespec
 * against fixed instants. The first test pins both epochs by raw tick counts; later expectations
 * build on FileTimeFromUnixSeconds.
 */
#include "platform/file_time.h"

#include <gtest/gtest.h>

#include "scoped_time_zone.h"

namespace tovren::test {
namespace {

TEST(FileTimeTest, CalendarTimesCountFrom1601) {
  EXPECT_EQ(CalendarTimeToFileTime(1601, 1, 1, 0, 0, 0), FileTime{0});
  // 11644473600 seconds times 10000000 ticks gives this count.
  EXPECT_EQ(CalendarTimeToFileTime(1970, 1, 1, 0, 0, 0), FileTime{116444736000000000ULL});
  EXPECT_EQ(CalendarTimeToFileTime(2012, 8, 31, 12, 30, 58), FileTimeFromUnixSeconds(1346416258));
  EXPECT_EQ(CalendarTimeToFileTime(2012, 2, 29, 0, 0, 0), FileTimeFromUnixSeconds(1330473600));
}

TEST(FileTimeTest, InvalidCalendarTimesGiveNothing) {
  EXPECT_FALSE(CalendarTimeToFileTime(1980, 0, 1, 0, 0, 0));
  EXPECT_FALSE(CalendarTimeToFileTime(1980, 1, 0, 0, 0, 0));
  // 2011 is no leap year; the same day of 2012 is accepted above.
  EXPECT_FALSE(CalendarTimeToFileTime(2011, 2, 29, 0, 0, 0));
  EXPECT_FALSE(CalendarTimeToFileTime(1980, 13, 1, 0, 0, 0));
  EXPECT_FALSE(CalendarTimeToFileTime(1980, 1, 1, 24, 0, 0));
  EXPECT_FALSE(CalendarTimeToFileTime(1980, 1, 1, 0, 60, 0));
  EXPECT_FALSE(CalendarTimeToFileTime(1980, 1, 1, 0, 0, 60));
}

TEST(FileTimeTest, LocalToUtcUsesTheOffsetInForceNow) {
  // POSIX TZ strings count offsets westward, hence the minus sign for an eastern zone.
  const ScopedTimeZone zone("UTC-3");  // three hours east of UTC, no daylight saving
  const FileTime local = FileTimeFromUnixSeconds(1346416258);
  EXPECT_EQ(LocalFileTimeToUtc(local), FileTimeFromUnixSeconds(1346416258 - 3 * 3600));
}

TEST(FileTimeTest, ConvertsToTimespecWithHundredNanosecondTicks) {
  const timespec converted = FileTimeToTimespec(FileTimeFromUnixSeconds(1000) + 1234567);
  EXPECT_EQ(converted.tv_sec, 1000);
  EXPECT_EQ(converted.tv_nsec, 123456700);
  // Before 1970 the seconds round down, so that the nanoseconds stay non-negative: -1 s plus 5
  // ticks is second -1 and 500 ns.
  const timespec before = FileTimeToTimespec(FileTimeFromUnixSeconds(-1) + 5);
  EXPECT_EQ(before.tv_sec, -1);
  EXPECT_EQ(before.tv_nsec, 500);
}

}  // namespace
}  // namespace tovren::test
