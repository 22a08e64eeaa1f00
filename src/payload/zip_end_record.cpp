/*
 * Locates and decodes the record that closes a ZIP archive. The caller reads as many last bytes as
 * EndRecordTailSize tells, and FindEndRecord tries ReadEndRecord on them from the back.
 */
#include "payload/zip_end_record.h"

#include <algorithm>
#include <iterator>

#include "payload/zip_format.h"
#include "platform/little_endian.h"

namespace tovren::zip {

std::optional<EndRecord> ReadEndRecord(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  if (bytes.size() < kEndRecordSize ||
      !std::equal(std::begin(kEndRecordSignature), std::end(kEndRecordSignature), bytes.begin())) {
    return std::nullopt;
  }
  const auto field = [&](std::size_t at, std::size_t size) {
    return ReadLittleEndian(bytes.data() + at, size);
  };
  EndRecord record;
  record.offset = offset;
  record.disk = static_cast<std::uint16_t>(field(4, 2));
  record.directoryDisk = static_cast<std::uint16_t>(field(6, 2));
  record.entriesOnDisk = static_cast<std::uint16_t>(field(8, 2));
  record.entries = static_cast<std::uint16_t>(field(10, 2));
  record.directorySize = static_cast<std::uint32_t>(field(kEndRecordDirectorySizeAt, 4));
  record.directoryOffset = static_cast<std::uint32_t>(field(16, 4));
  record.commentSize = static_cast<std::uint16_t>(field(20, 2));
  return record;
}

std::uint64_t EndRecordTailSize(std::uint64_t archiveSize) {
  return std::min<std::uint64_t>(archiveSize, kEndRecordSize + kLongestComment);
}

std::optional<EndRecord> FindEndRecord(std::span<const std::uint8_t> tail,
                                       std::uint64_t archiveSize) {
  // A tail longer than the archive would make the unsigned subtraction below wrap.
  if (tail.size() < kEndRecordSize || tail.size() > archiveSize) return std::nullopt;
  const std::uint64_t tailOffset = archiveSize - tail.size();
  // The start is one too high because the condition decrements before the body runs: a tail of 60
  // bytes is tried from 38 down to 0.
  for (std::size_t at = tail.size() - kEndRecordSize + 1; at-- > 0;) {
    const std::optional<EndRecord> record = ReadEndRecord(tail.subspan(at), tailOffset + at);
    // The length must match exactly, so a signature that merely occurs inside a comment is passed
    // over.
    if (record && at + kEndRecordSize + record->commentSize == tail.size()) return record;
  }
  return std::nullopt;
}

}  // namespace tovren::zip
