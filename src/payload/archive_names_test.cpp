/*
 * Checks the two steps that turn stored bytes into a relative entry name: decoding, and cleaning,
 * which applies its rules again until none fits. Each cleaning case pairs an input with its final
 * result, so the cases also pin down how one rule uncovers work for another.
 */
#include "payload/archive_names.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tovren {
namespace {

struct NameCase {
  const char16_t* stored;
  const char16_t* cleaned;
};
void PrintTo(const NameCase& value, std::ostream* out) {
  *out << tovren::EncodeUtf8Text(value.stored);
}

class CleanEntryNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(CleanEntryNameTest, LeavesARelativeNameThatNeverClimbs) {
  EXPECT_EQ(CleanEntryName(GetParam().stored), Text(GetParam().cleaned));
}

// For example, "a/b/../../c" first loses everything through "/../", leaving "../c", and then the
// leading "../", leaving "c".
INSTANTIATE_TEST_SUITE_P(
    Names, CleanEntryNameTest,
    ::testing::Values(
        NameCase{u"Vantrel/TMC.dll", u"Vantrel/TMC.dll"}, NameCase{u"C:/data/x.bin", u"data/x.bin"},
        NameCase{u"C:\\data\\x.bin", u"data\\x.bin"}, NameCase{u"/Vantrel/Maps/", u"Vantrel/Maps/"},
        NameCase{u"\\\\server\\share\\x", u"server\\share\\x"}, NameCase{u"a/b/../c", u"c"},
        NameCase{u"a/b/../../c", u"c"}, NameCase{u"../x", u"x"}, NameCase{u"..\\x", u"x"},
        NameCase{u"x/../..", u""}, NameCase{u"..", u""}, NameCase{u"a\\b\\..\\..\\c", u"c"},
        NameCase{u"a\\../b", u"b"}, NameCase{u"a/..\\b", u"b"}, NameCase{u"p/../q\\..\\r", u"r"},
        NameCase{u"a/../q\\..\\", u""},
        // A drive prefix uncovered by another rule is dropped in turn.
        NameCase{u"/C:/../D:\\x", u"x"}, NameCase{u"...", u"..."}, NameCase{u"..x/y", u"..x/y"},
        NameCase{u"a/..", u"a/.."}, NameCase{u"a/./b", u"a/./b"},
        NameCase{u"Vantrel/Maps/tur.it.2012.08/", u"Vantrel/Maps/tur.it.2012.08/"}));

TEST(DecodeStoredNameTest, DecodesUtf8WithReplacementAndStopsAtNul) {
  // The literal is split because a hex escape takes every hex digit that follows, and "e" is one.
  EXPECT_EQ(DecodeStoredName("Stra\xC3\x9F"
                             "e.bin"),
            u"Stra\u00DFe.bin");
  EXPECT_EQ(DecodeStoredName("a\xFF"
                             "b"),
            u"a\uFFFDb");
  // The explicit length keeps the NUL and "cd" inside the view.
  EXPECT_EQ(DecodeStoredName(std::string_view("ab\0cd", 5)), u"ab");
}

}  // namespace
}  // namespace tovren
