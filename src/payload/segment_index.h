// The restart points of an entry deflated in independent segments. The
// project's packer ends every segment of a large entry with a full flush, so
// each next segment starts on a byte boundary with an empty window and can be
// inflated on its own; where the segments start is kept in an extra field of
// the entry's central record, which other ZIP readers pass over. An entry
// without the field is one stream, inflated from its start.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tovren {

// Where one segment starts: in the entry's stored bytes and in its data.
struct DeflateSegment {
  std::uint32_t compressedOffset = 0;
  std::uint32_t uncompressedOffset = 0;
  bool operator==(const DeflateSegment&) const = default;
};

// The extra field's header id (the bytes "tv") and the only layout of its
// data: a version byte, then each segment after the first as two 32-bit
// offsets, compressed then uncompressed. The first segment starts at 0, 0.
inline constexpr std::uint16_t kSegmentIndexFieldId = 0x7674;
inline constexpr std::uint8_t kSegmentIndexVersion = 1;

// The extra field block (header id, size, data) for segments, the first of
// which starts at 0, 0. At most 8,191 segments fit in one block.
std::vector<std::uint8_t> EncodeSegmentIndex(std::span<const DeflateSegment> segments);

// What an entry's central extra field says of its segments. segments is
// empty when the field holds no index (the entry is one stream); problem
// says, in the archive check's words, why an index present does not add up
// (a malformed block, offsets out of order, or outside the entry's sizes).
struct SegmentIndexReading {
  std::vector<DeflateSegment> segments;
  const char16_t* problem = nullptr;
};
SegmentIndexReading ReadSegmentIndex(std::span<const std::uint8_t> centralExtra,
                                     std::uint64_t compressedSize, std::uint64_t uncompressedSize);

// Where one segment's bytes lie within its entry's, and how many there are
// of both kinds: up to where the next segment starts, or to the entry's end.
struct SegmentExtent {
  std::uint64_t compressedOffset = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedOffset = 0;
  std::uint64_t uncompressedSize = 0;
};
SegmentExtent ExtentOfSegment(std::span<const DeflateSegment> segments, std::size_t segment,
                              std::uint64_t compressedSize, std::uint64_t uncompressedSize);

}  // namespace tovren
