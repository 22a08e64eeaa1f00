/*
 * Checks EntryAttributes against a table of host, external attributes and expected bits, one test
 * per row.
 */
#include "payload/archive_attributes.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tovren {
namespace {

struct AttributeCase {
  std::uint16_t versionMadeBy;
  std::uint32_t external;
  std::uint32_t attributes;
};
// GoogleTest finds this by argument-dependent lookup and names a failing row with it, instead of
// dumping the struct's bytes.
void PrintTo(const AttributeCase& value, std::ostream* out) {
  *out << "made by " << value.versionMadeBy << ", external " << value.external;
}

class EntryAttributesTest : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(EntryAttributesTest, FollowsTheHostTable) {
  EXPECT_EQ(EntryAttributes(GetParam().versionMadeBy, GetParam().external), GetParam().attributes);
}

// The host is the high byte, so 0x0B14 is host 11. For host 0, 0xFFFFFFC8 gives 0 because 0xC8
// shares no bit with the mask 0x37. For host 3, 0x00000037 has a zero mode: the low bits are
// ignored and the result is archive plus read-only, 0x21.
INSTANTIATE_TEST_SUITE_P(
    Hosts, EntryAttributesTest,
    ::testing::Values(
        // Hosts with attribute bits of their own: the five low bits, nothing else.
        AttributeCase{0x0014, 0x30, 0x30}, AttributeCase{0x0014, 0x20, 0x20},
        AttributeCase{0x0014, 0x27, 0x27}, AttributeCase{0x0014, 0xFFFFFFC8, 0x00},
        AttributeCase{0x0014, 0x81A40000, 0x00}, AttributeCase{0x0714, 0x21, 0x21},
        AttributeCase{0x0B14, 0x12, 0x12}, AttributeCase{0x0E14, 0x34, 0x34},
        // Every other host: a Unix mode in the high 16 bits.
        AttributeCase{0x0314, 0x81A40000, 0x20}, AttributeCase{0x0314, 0x81240000, 0x21},
        AttributeCase{0x0314, 0x41ED0000, 0x30}, AttributeCase{0x0314, 0x416D0000, 0x31},
        AttributeCase{0x0314, 0x00000037, 0x21}, AttributeCase{0x1314, 0x81A40000, 0x20},
        AttributeCase{0x0A14, 0x41ED0000, 0x30}));

}  // namespace
}  // namespace tovren
