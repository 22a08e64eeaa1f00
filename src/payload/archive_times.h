// The three file times of an entry: its DOS date and time, overridden by the
// extended-timestamp block of its local extra field where that holds them.
#pragma once

#include <cstdint>
#include <span>

#include "platform/file_time.h"

namespace tovren {

struct EntryTimes {
  FileTime lastAccessTime = 0;
  FileTime creationTime = 0;
  FileTime lastWriteTime = 0;
};

// The DOS date and time (time in the low 16 bits) taken as local time and
// converted to UTC with the offset in force now; 0 for all three when they
// name no valid calendar time.
EntryTimes DosEntryTimes(std::uint32_t dosDateTime);

// DosEntryTimes for many entries: the offset from UTC is read once, when the
// conversion is made, rather than for every entry.
class DosTimeConversion {
 public:
  DosTimeConversion();
  EntryTimes operator()(std::uint32_t dosDateTime) const;

 private:
  std::int64_t offsetTicks_;  // local time less UTC
};

// The times of dosTimes, each replaced by the one the "UT" block of the local
// extra field carries (seconds since 1970, UTC). A time whose bytes would lie
// past the field's end is skipped.
EntryTimes ApplyTimestampBlock(EntryTimes dosTimes, std::span<const std::uint8_t> localExtra);

}  // namespace tovren
