// File times as the workflow counts them: 100-nanosecond intervals since
// 1601-01-01 00:00 UTC.
#pragma once

#include <time.h>

#include <cstdint>
#include <optional>

namespace tovren {

using FileTime = std::uint64_t;

// Seconds between 1601-01-01 and 1970-01-01.
inline constexpr std::int64_t kUnixEpochSeconds = 11644473600LL;
inline constexpr std::int64_t kTicksPerSecond = 10000000LL;

// A calendar time (milliseconds 0) as a FileTime, in the same zone it was
// given in. Nothing when the fields name no valid time (month 0, day 32,
// hour 24, a year before 1601 ...).
std::optional<FileTime> CalendarTimeToFileTime(int year, int month, int day, int hour, int minute,
                                               int second);

// A local FileTime converted to UTC with the offset from UTC in force now
// (daylight saving counted when it is in force now, whatever the season of
// the time converted). The time zone is the one TZ named at the first
// conversion; whoever changes TZ later calls tzset() for it to count.
FileTime LocalFileTimeToUtc(FileTime local);

FileTime FileTimeFromUnixSeconds(std::int64_t seconds);
timespec FileTimeToTimespec(FileTime time);

}  // namespace tovren
