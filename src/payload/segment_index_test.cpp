/*
 * Checks that an encoded index reads back the same, that an entry without one gives neither
 * segments nor a problem, and that a broken one is refused with the right words. Blocks for the
 * refusals are put together byte by byte, since the encoder does not produce such layouts. Every
 * reading is made for an entry of 2000 stored bytes and 5000 bytes of data, and the offsets in the
 * tests are chosen around those two sizes.
 */
#include "payload/segment_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tovren::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An extra field block of the id and data given.
Bytes Block(std::uint16_t id, const Bytes& data) {
  // Id and size go lowest byte first, as the reader takes them.
  Bytes block{static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8),
              static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(data.size() >> 8)};
  for (std::uint8_t byte : data) block.push_back(byte);
  return block;
}

Bytes Joined(Bytes a, const Bytes& b) {
  for (std::uint8_t byte : b) a.push_back(byte);
  return a;
}

// The bytes without their last one.
Bytes Cut(Bytes bytes) {
  // Only the data shrinks: the size in the header stays, so it claims one byte more than is there.
  bytes.pop_back();
  return bytes;
}

const std::vector<DeflateSegment> kThree = {{0, 0}, {700, 2048}, {1500, 4096}};

TEST(SegmentIndexTest, ReadsBackWhatItEncodesBesideOtherFields) {
  const Bytes index = EncodeSegmentIndex(kThree);
  // Header, version byte, then two pairs of offsets: the segment at 0, 0 takes no room.
  ASSERT_EQ(index.size(), 4u + 1 + 2 * 8);
  const Bytes zip64 = Block(0x0001, Bytes(16, 0));
  // Alone, behind another field and before one: the reader has to step over foreign blocks and
  // carry on past its own.
  for (const Bytes& extra : {index, Joined(zip64, index), Joined(index, zip64)}) {
    const SegmentIndexReading reading = ReadSegmentIndex(extra, 2000, 5000);
    EXPECT_EQ(reading.problem, nullptr);
    EXPECT_EQ(reading.segments, kThree);
  }
}

TEST(SegmentIndexTest, AnEntryWithoutTheFieldIsOneStream) {
  EXPECT_TRUE(EncodeSegmentIndex(std::vector<DeflateSegment>{{0, 0}}).empty());
  // The lone 0x74 is the index id's first byte, but too short for a block header, so it is passed
  // over without a problem.
  for (const Bytes& extra : {Bytes{}, Block(0x0001, Bytes(8, 0)), Bytes{0x74}}) {
    const SegmentIndexReading reading = ReadSegmentIndex(extra, 2000, 5000);
    EXPECT_EQ(reading.problem, nullptr);
    EXPECT_TRUE(reading.segments.empty());
  }
}

TEST(SegmentIndexTest, AnIndexThatDoesNotAddUpIsAProblem) {
  const auto pair = [](std::uint32_t compressed, std::uint32_t uncompressed) {
    Bytes bytes;
    for (std::uint32_t value : {compressed, uncompressed})
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return bytes;
  };
  // Sound by itself, as 700 is below 2000 and 2048 below 5000, so a case built on it fails only
  // for what it adds or cuts.
  const Bytes good = Joined(Bytes{kSegmentIndexVersion}, pair(700, 2048));
  const std::u16string malformed = u"its segment index is malformed";
  const std::u16string outside = u"its segment index does not fit the entry";
  // The first five cases fail on the block's form, before offsets are compared; the other four
  // fail on an offset. The last two start exactly at 2000 and 5000, which shows that a start equal
  // to the entry's size is already outside.
  const struct {
    const char* what;
    Bytes extra;
    std::u16string problem;
  } cases[] = {
      {"a version of another layout",
       Block(kSegmentIndexFieldId, Joined(Bytes{2}, pair(700, 2048))), malformed},
      {"no segment after the first", Block(kSegmentIndexFieldId, Bytes{kSegmentIndexVersion}),
       malformed},
      {"a segment cut short", Block(kSegmentIndexFieldId, Joined(good, Bytes{1, 2, 3})), malformed},
      {"a block running past the field", Cut(Block(kSegmentIndexFieldId, good)), malformed},
      {"two indexes", Joined(Block(kSegmentIndexFieldId, good), Block(kSegmentIndexFieldId, good)),
       malformed},
      {"a segment of no compressed bytes",
       Block(kSegmentIndexFieldId, Joined(good, pair(700, 4096))), outside},
      {"offsets that fall back", Block(kSegmentIndexFieldId, Joined(good, pair(1500, 1024))),
       outside},
      {"a start past the stored bytes",
       Block(kSegmentIndexFieldId, Joined(Bytes{kSegmentIndexVersion}, pair(2000, 2048))), outside},
      {"a start past the data",
       Block(kSegmentIndexFieldId, Joined(Bytes{kSegmentIndexVersion}, pair(700, 5000))), outside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SegmentIndexReading reading = ReadSegmentIndex(c.extra, 2000, 5000);
    // Has to stop the test here, because the next line builds a string from the pointer.
    ASSERT_NE(reading.problem, nullptr);
    EXPECT_EQ(std::u16string(reading.problem), c.problem);
    // Matters most where a good pair came before the bad one and had already been taken in.
    EXPECT_TRUE(reading.segments.empty());
  }
}

}  // namespace
}  // namespace tovren::test
