#include "platform/file_time.h"

namespace tovren {

namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(int year, int month, int day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

}  // namespace

std::optional<FileTime> CalendarTimeToFileTime(int year, int month, int day, int hour, int minute,
                                               int second) {
  if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59) {
    return std::nullopt;
  }
  const std::int64_t seconds =
      DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return FileTimeFromUnixSeconds(seconds);
}

FileTime LocalFileTimeToUtc(FileTime local) {
  // The zone is read once, at the first conversion: the program never
  // changes TZ, and tzset() for every entry took the zone's lock and looked
  // TZ up again each time. localtime_r does not read TZ again by itself.
  static const bool zoneRead = (tzset(), true);
  static_cast<void>(zoneRead);
  const time_t now = time(nullptr);
  tm broken{};
  localtime_r(&now, &broken);
  const std::int64_t offsetTicks = static_cast<std::int64_t>(broken.tm_gmtoff) * kTicksPerSecond;
  return static_cast<FileTime>(static_cast<std::int64_t>(local) - offsetTicks);
}

FileTime FileTimeFromUnixSeconds(std::int64_t seconds) {
  return static_cast<FileTime>((seconds + kUnixEpochSeconds) * kTicksPerSecond);
}

timespec FileTimeToTimespec(FileTime time) {
  const std::int64_t ticks = static_cast<std::int64_t>(time) - kUnixEpochSeconds * kTicksPerSecond;
  std::int64_t seconds = ticks / kTicksPerSecond;
  std::int64_t rest = ticks % kTicksPerSecond;
  if (rest < 0) {
    rest += kTicksPerSecond;
    --seconds;
  }
  timespec converted{};
  converted.tv_sec = static_cast<time_t>(seconds);
  converted.tv_nsec = static_cast<long>(rest * 100);
  return converted;
}

}  // namespace tovren
