// The ZIP64 extended-information extra field (ID 0x0001) of a central
// record: where the record's 32-bit sizes hold 0xFFFFFFFF, the real values
// lie there, 64 bits each. The distribution's minizip hands such a record's
// sizes on as 0xFFFFFFFF (it compares them with an unsigned long of all
// ones, 64 bits here), so they are read here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace tovren::zip {

// A record's field that leaves its value to the ZIP64 extra field.
inline constexpr std::uint64_t kInZip64Field = 0xFFFFFFFF;

struct RecordSizes {
  std::uint64_t uncompressed = 0;
  std::uint64_t compressed = 0;
};

// recorded with each size that holds kInZip64Field replaced by its value in
// the ZIP64 field of extra, the record's extra field. That field holds only
// the values the record leaves to it, in the order uncompressed size,
// compressed size, local header offset, disk number: the sizes come first.
// Nothing when the record leaves a size to it that it does not hold.
std::optional<RecordSizes> WithZip64Values(RecordSizes recorded,
                                           std::span<const std::uint8_t> extra);

}  // namespace tovren::zip
