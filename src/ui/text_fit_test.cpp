// Fitting the dialog's lines into their room, measured here in characters.
#include "ui/text_fit.h"

#include <gtest/gtest.h>

namespace tovren {
namespace {

// Counts UTF-16 units: a surrogate pair is 2 wide.
int Characters(std::u16string_view text) { return static_cast<int>(text.size()); }

TEST(TextFitTest, APathThatDoesNotFitKeepsItsStartAndTheFileNameBehindAnEllipsis) {
  const struct {
    const char16_t* line;
    int width;
    const char16_t* shown;
  } cases[] = {
      {u"Updating /mnt/a/b.dbp", 40, u"Updating /mnt/a/b.dbp"},  // fits: unchanged
      {u"Updating /media/anna/KESTRIN/Vantrel/Maps/tur.dbp", 30,
       u"Updating \u2026Vantrel/Maps/tur.dbp"},
      {u"Found device on /media/anna/KESTRIN", 24, u"Found device on \u2026KESTRIN"},
      // Not even the start fits: the end alone.
      {u"Updating /media/anna/KESTRIN/tur.dbp", 8, u"\u2026tur.dbp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(EncodeUtf8Text(c.line));
    EXPECT_TRUE(NamesAPath(c.line));
    // In the second case "Updating " takes 9, "…" 1 and "Vantrel/Maps/tur.dbp" 20, exactly 30. In
    // the last the start alone is over 8, so the end gets all but the "…".
    const Text shown = ElideInsidePath(c.line, c.width, Characters);
    EXPECT_EQ(shown, c.shown);
    EXPECT_LE(Characters(shown), c.width);
  }
}

TEST(TextFitTest, AnEllipsisNeverSplitsASurrogatePair) {
  const Text line = u"Updating /a/\U0001F5FA\U0001F5FA.dbp";
  // Up to width 10 the start is dropped and shown[1] is the first unit after "…". Width 6 has room
  // for half a pair before ".dbp", but the cut skips it and gives 5 units.
  for (int width = 2; width < 12; ++width) {
    const Text shown = ElideInsidePath(line, width, Characters);
    // Stops the test here, as shown[1] is read next.
    ASSERT_GE(shown.size(), 2u);
    EXPECT_FALSE(shown[1] >= 0xDC00 && shown[1] < 0xE000) << width;
  }
}

TEST(TextFitTest, OtherLinesWrapAtBlanksAndInsideAWordOnlyWhenItAloneIsTooWide) {
  EXPECT_FALSE(NamesAPath(u"No device to update detected ! Please connect your PND and retry !"));
  // The first part is exactly 30 long and a blank follows, so it stays whole. The next 30 end in
  // "and re" and go back to the blank at 27.
  EXPECT_EQ(WrapLine(u"No device to update detected ! Please connect your PND and retry !", 30,
                     Characters),
            (std::vector<Text>{u"No device to update detected !", u"Please connect your PND and",
                               u"retry !"}));
  EXPECT_EQ(WrapLine(u"Update successful", 40, Characters),
            std::vector<Text>{u"Update successful"});
  // "ab c" fits but splits a word, so the break goes back to the blank; "cdefghij" has none and is
  // cut at 4.
  EXPECT_EQ(WrapLine(u"ab cdefghij", 4, Characters), (std::vector<Text>{u"ab", u"cdef", u"ghij"}));
  EXPECT_EQ(WrapLine(u"", 4, Characters), std::vector<Text>{u""});
}

TEST(TextFitTest, ATextOfSeveralLinesWrapsEachKeepingItsIndentAndSaysWhenLinesAreLeftOut) {
  // The indent counts towards the width: " Kestrin 2012" is 13 long, and its indent leaves 11 for
  // the 12 of "Kestrin 2012".
  const std::vector<Text> wrapped =
      WrapText(u" Kestrin 2012\n\n  Release version 120831", 12, Characters);
  EXPECT_EQ(wrapped, (std::vector<Text>{u" Kestrin", u" 2012", u"", u"  Release", u"  version",
                                        u"  120831"}));
  EXPECT_EQ(KeepLines(wrapped, 6, 12, Characters), wrapped);
  // Only the last kept line is fitted: " Kestrin" stays 8 wide, while " 2012" gives up its "2" for
  // the "…".
  EXPECT_EQ(KeepLines(wrapped, 2, 5, Characters), (std::vector<Text>{u" Kestrin", u" 201\u2026"}));
}

TEST(TextFitTest, ALineCutAtItsEndSaysSoAndNeverSplitsAPair) {
  EXPECT_EQ(CutAtEnd(u"not enough space", 16, Characters), u"not enough space");
  EXPECT_EQ(CutAtEnd(u"not enough space", 8, Characters), u"not eno\u2026");
  // "ab" and a pair: the pair goes whole.
  EXPECT_EQ(CutAtEnd(u"ab\U0001F5FAcd", 4, Characters), u"ab\u2026");
}

}  // namespace
}  // namespace tovren
