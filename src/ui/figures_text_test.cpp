#include "ui/figures_text.h"

#include <gtest/gtest.h>

namespace tovren {
namespace {

int Characters(std::u16string_view text) { return static_cast<int>(text.size()); }

ProgressFigures Writing(std::uint64_t done, std::uint64_t total, double rate = 0,
                        std::int64_t left = -1) {
  return {false, done, total, rate, left};
}

TEST(FiguresTextTest, TheFormsSayWhatIsKnown) {
  const struct {
    ProgressFigures figures;
    std::vector<Text> forms;
  } cases[] = {
      {Writing(43'900'000, 159'400'000, 12.4e6, 10),
       {u"43 MB of 159 MB \u00b7 12 MB/s \u00b7 about 10 s left",
        u"43/159 MB \u00b7 12 MB/s \u00b7 10 s left", u"43/159 MB \u00b7 12 MB/s", u"43/159 MB"}},
      // No pace yet: the bytes alone.
      {Writing(0, 159'000'000), {u"0 MB of 159 MB", u"0/159 MB"}},
      // A pace but no time left: the pace without it.
      {Writing(1'000'000, 159'000'000, 1.56e6, -1),
       {u"1 MB of 159 MB \u00b7 1.6 MB/s", u"1/159 MB \u00b7 1.6 MB/s", u"1/159 MB"}},
      // A small release in tenths, a slow pace in kB/s, the time in minutes.
      {Writing(390'000, 1'260'000, 350e3, 170),
       {u"0.3 MB of 1.3 MB \u00b7 350 kB/s \u00b7 about 3 min left",
        u"0.3/1.3 MB \u00b7 350 kB/s \u00b7 3 min left", u"0.3/1.3 MB \u00b7 350 kB/s",
        u"0.3/1.3 MB"}},
      // The read-back says so.
      {{true, 80'000'000, 159'000'000, 80e6, 1},
       {u"Checked 80 MB of 159 MB \u00b7 80 MB/s \u00b7 about 1 s left",
        u"Checked 80/159 MB \u00b7 80 MB/s \u00b7 1 s left", u"Checked 80/159 MB \u00b7 80 MB/s",
        u"Checked 80/159 MB"}},
      // Nothing to show without a total.
      {ProgressFigures{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(EncodeUtf8Text(c.forms.empty() ? Text() : c.forms.front()));
    EXPECT_EQ(FiguresForms(c.figures), c.forms);
  }
}

// Seconds up to ten, in fives up to a minute, then whole minutes.
TEST(FiguresTextTest, TheTimeLeftIsRoundedSoThatItDoesNotJitter) {
  const struct {
    std::int64_t seconds;
    const char16_t* said;
  } cases[] = {{0, u"about 1 s left"},   {7, u"about 7 s left"},    {11, u"about 15 s left"},
               {59, u"about 60 s left"}, {89, u"about 1 min left"}, {90, u"about 2 min left"}};
  for (const auto& c : cases) {
    const Text full = FiguresForms(Writing(0, 100'000'000, 10e6, c.seconds)).front();
    EXPECT_TRUE(full.ends_with(c.said)) << EncodeUtf8Text(full);
  }
}

// The fullest form that fits: 80 columns take it whole, 36 (the room on a
// terminal of 40) a shorter one; where none fits, nothing.
TEST(FiguresTextTest, TheFullestFormThatFitsIsChosen) {
  const ProgressFigures figures = Writing(43'000'000, 159'000'000, 12e6, 10);
  EXPECT_EQ(FitFigures(figures, 75, Characters), FiguresForms(figures)[0]);
  EXPECT_EQ(FitFigures(figures, 36, Characters), u"43/159 MB \u00b7 12 MB/s \u00b7 10 s left");
  EXPECT_EQ(FitFigures(figures, 12, Characters), u"43/159 MB");
  EXPECT_EQ(FitFigures(figures, 8, Characters), u"");
}

TEST(FiguresTextTest, TheBytesOfTheTotalNeverClaimMoreThanIsDone) {
  EXPECT_EQ(BytesOfTotal(Writing(79'999'999, 159'000'000)), u"79/159 MB");
  EXPECT_EQ(BytesOfTotal(Writing(1'259'999, 1'260'000)), u"1.2/1.3 MB");
  EXPECT_EQ(BytesOfTotal(ProgressFigures{}), u"");
}

// A device's row says its share done, never all of it before its run has
// ended, and its outcome once it has.
TEST(FiguresTextTest, ADeviceRowSaysItsShareUntilItsOutcome) {
  const struct {
    int progress;
    std::string outcome;
    const char16_t* said;
  } cases[] = {
      {0, "", u"0%"},
      {512, "", u"50%"},
      {1023, "", u"99%"},
      {1024, "", u"99%"},
      {1024, "updated", u"updated"},
      {300, "failed", u"failed"},
  };
  for (const auto& c : cases) {
    DeviceRowView row;
    row.progress = c.progress;
    row.outcome = c.outcome;
    EXPECT_EQ(DeviceRowState(row, 1024), c.said) << c.progress << " " << c.outcome;
  }
}

}  // namespace
}  // namespace tovren
