/*
 * Turns a list of segment starts into one extra field block and back, and works out how far each
 * segment reaches. The encoder leaves out the first segment and the reader puts it back, so three
 * segments are stored as two pairs of offsets. The reader accepts an index only when its offsets
 * rise and fit the entry's sizes. ExtentOfSegment subtracts neighbouring offsets without checking
 * them, so it relies on a list and sizes that passed that test.
 */
#include "payload/segment_index.h"

#include "platform/little_endian.h"

namespace tovren {

namespace {

constexpr std::size_t kBlockHeaderSize = 4;
constexpr std::size_t kSegmentSize = 8;
constexpr std::size_t kLargestBlockData = 0xFFFF;

// Lowest byte first: 0x7674 with a count of 2 goes out as 0x74, 0x76. Bits above count bytes are
// dropped.
void Put(std::vector<std::uint8_t>& bytes, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

std::vector<std::uint8_t> EncodeSegmentIndex(std::span<const DeflateSegment> segments) {
  std::vector<std::uint8_t> block;
  if (segments.size() < 2) return block;
  const std::size_t dataSize = 1 + (segments.size() - 1) * kSegmentSize;
  // The size field has two bytes, so Put would cut a larger size short. The empty result is the
  // same as for a single segment.
  if (dataSize > kLargestBlockData) return block;
  Put(block, kSegmentIndexFieldId, 2);
  Put(block, static_cast<std::uint32_t>(dataSize), 2);
  block.push_back(kSegmentIndexVersion);
  for (const DeflateSegment& segment : segments.subspan(1)) {
    Put(block, segment.compressedOffset, 4);
    Put(block, segment.uncompressedOffset, 4);
  }
  return block;
}

SegmentIndexReading ReadSegmentIndex(std::span<const std::uint8_t> centralExtra,
                                     std::uint64_t compressedSize, std::uint64_t uncompressedSize) {
  SegmentIndexReading reading;
  std::span<const std::uint8_t> data;
  bool found = false;
  // The blocks one after another; what does not make a whole block is left
  // to the other fields' readers.
  while (centralExtra.size() >= kBlockHeaderSize) {
    const auto id = static_cast<std::uint16_t>(ReadLittleEndian(centralExtra.data(), 2));
    const auto size = static_cast<std::size_t>(ReadLittleEndian(centralExtra.data() + 2, 2));
    // Subtracting cannot wrap here, since the loop condition leaves at least a header's worth of
    // bytes.
    const bool whole = centralExtra.size() - kBlockHeaderSize >= size;
    if (id == kSegmentIndexFieldId) {
      // A second index is refused even when it equals the first. A block cut short is a problem
      // only under this id; under another it just ends the walk.
      if (found || !whole) {
        reading.problem = u"its segment index is malformed";
        return reading;
      }
      found = true;
      data = centralExtra.subspan(kBlockHeaderSize, size);
    }
    if (!whole) break;
    centralExtra = centralExtra.subspan(kBlockHeaderSize + size);
  }
  if (!found) return reading;
  // The empty test comes first: it guards data[0] and keeps size() - 1 from wrapping.
  if (data.empty() || data[0] != kSegmentIndexVersion || (data.size() - 1) % kSegmentSize != 0 ||
      data.size() == 1) {
    reading.problem = u"its segment index is malformed";
    return reading;
  }
  // The first segment is not stored. Put in here, it also gives the first stored pair something to
  // be compared with, so an offset of 0 there is refused.
  reading.segments.push_back({});
  for (std::size_t at = 1; at < data.size(); at += kSegmentSize) {
    const DeflateSegment segment{
        static_cast<std::uint32_t>(ReadLittleEndian(data.data() + at, 4)),
        static_cast<std::uint32_t>(ReadLittleEndian(data.data() + at + 4, 4))};
    const DeflateSegment& before = reading.segments.back();
    // Each segment holds bytes of both kinds, and the last runs to the
    // entry's end: the offsets rise and stay within the entry.
    if (segment.compressedOffset <= before.compressedOffset ||
        segment.uncompressedOffset <= before.uncompressedOffset ||
        segment.compressedOffset >= compressedSize ||
        segment.uncompressedOffset >= uncompressedSize) {
      // A reading with a problem carries no segments, not even those that passed before the bad
      // one.
      reading.segments.clear();
      reading.problem = u"its segment index does not fit the entry";
      return reading;
    }
    reading.segments.push_back(segment);
  }
  return reading;
}

SegmentExtent ExtentOfSegment(std::span<const DeflateSegment> segments, std::size_t segment,
                              std::uint64_t compressedSize, std::uint64_t uncompressedSize) {
  // segment must be below segments.size(). With starts 0, 700 and 1500 in 2000 stored bytes,
  // segment 1 has 800 of them and the last has 500.
  const DeflateSegment& start = segments[segment];
  const bool last = segment + 1 == segments.size();
  const std::uint64_t compressedEnd =
      last ? compressedSize : segments[segment + 1].compressedOffset;
  const std::uint64_t uncompressedEnd =
      last ? uncompressedSize : segments[segment + 1].uncompressedOffset;
  return SegmentExtent{start.compressedOffset, compressedEnd - start.compressedOffset,
                       start.uncompressedOffset, uncompressedEnd - start.uncompressedOffset};
}

}  // namespace tovren
