/*
 * Turns a packed DOS date and time into file times, then lets a timestamp block from the extra
 * field overwrite some of them. The two steps are separate: the block step takes the DOS result by
 * value and returns it, changed only where a flagged time can be read in full. Nothing is shared
 * between calls but the offset a conversion object holds.
 */
#include "payload/archive_times.h"

#include <cstddef>

#include "platform/little_endian.h"

namespace tovren {

namespace {

constexpr std::uint8_t kTimestampIdFirst = 0x55;   // "U"
constexpr std::uint8_t kTimestampIdSecond = 0x54;  // "T"
constexpr std::size_t kBlockHeaderSize = 4;        // 2-byte ID, 2-byte data size

std::uint16_t ReadUint16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(ReadLittleEndian(bytes.data() + offset, 2));
}

// Going through 32 bits keeps the sign: FF FF FF FF reads as -1, one second before 1970.
std::int32_t ReadInt32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(ReadLittleEndian(bytes.data() + offset, 4)));
}

// The offset of the timestamp block, or the field's size when it has none.
std::size_t FindTimestampBlock(std::span<const std::uint8_t> extra) {
  std::size_t offset = 0;
  // The strict comparison leaves room for one byte after the header, so the caller can read the
  // flags of a block found here. Each pass advances by at least 4, so a block of size zero cannot
  // stall the walk.
  while (offset + kBlockHeaderSize < extra.size()) {
    if (extra[offset] == kTimestampIdFirst && extra[offset + 1] == kTimestampIdSecond) {
      return offset;
    }
    offset += kBlockHeaderSize + ReadUint16(extra, offset + 2);
  }
  return extra.size();
}

}  // namespace

EntryTimes DosEntryTimes(std::uint32_t dosDateTime) { return DosTimeConversion()(dosDateTime); }

// Signed, since a zone behind UTC gives a negative difference; three hours ahead gives plus three
// hours, which the call operator subtracts.
DosTimeConversion::DosTimeConversion()
    : offsetTicks_(static_cast<std::int64_t>(kUnixEpochSeconds * kTicksPerSecond) -
                   static_cast<std::int64_t>(LocalFileTimeToUtc(
                       static_cast<FileTime>(kUnixEpochSeconds * kTicksPerSecond)))) {}

EntryTimes DosTimeConversion::operator()(std::uint32_t dosDateTime) const {
  // For example, 0x411F7C5C splits into 0x411F, 2012-08-31, and 0x7C5C, 15:34:56, whose seconds
  // are stored halved as 28.
  const std::uint32_t date = dosDateTime >> 16;
  const std::uint32_t time = dosDateTime & 0xFFFF;
  const auto local = CalendarTimeToFileTime(
      static_cast<int>(1980 + (date >> 9)), static_cast<int>((date >> 5) & 0xF),
      static_cast<int>(date & 0x1F), static_cast<int>(time >> 11),
      static_cast<int>((time >> 5) & 0x3F), static_cast<int>((time & 0x1F) * 2));
  if (!local) return EntryTimes{};
  const auto utc = static_cast<FileTime>(static_cast<std::int64_t>(*local) - offsetTicks_);
  return EntryTimes{utc, utc, utc};
}

EntryTimes ApplyTimestampBlock(EntryTimes dosTimes, std::span<const std::uint8_t> localExtra) {
  if (localExtra.size() <= kBlockHeaderSize) return dosTimes;
  const std::size_t block = FindTimestampBlock(localExtra);
  if (block == localExtra.size()) return dosTimes;

  const std::uint8_t flags = localExtra[block + kBlockHeaderSize];
  std::size_t next = block + kBlockHeaderSize + 1;
  // Modification, access, creation: each present one takes the next 4 bytes.
  FileTime* const slots[] = {&dosTimes.lastWriteTime, &dosTimes.lastAccessTime,
                             &dosTimes.creationTime};
  for (int bit = 0; bit < 3; ++bit) {
    if (!(flags & (1u << bit))) continue;
    // Later times lie further on, so none of them can fit either. With flags 0x07 in an 11-byte
    // field, the first time fills bytes 5 to 8 and the second would need 9 to 12.
    if (next + 4 > localExtra.size()) break;
    *slots[bit] = FileTimeFromUnixSeconds(ReadInt32(localExtra, next));
    next += 4;
  }
  return dosTimes;
}

}  // namespace tovren
