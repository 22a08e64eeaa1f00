#include "ui/terminal_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace tovren {
namespace {

// One cell per unit: the texts here are plain ASCII.
int Cells(std::u16string_view text) { return static_cast<int>(text.size()); }

const Text kAbout =
    u" Kestrin 2012\n\n Update utility for:\n  Kestrin Rova 43\n  Kestrin Rova 50T\n\n"
    u" Map version 2012.08\n\n Release version 120831";
const Text kReason =
    u"not enough space on /media/anna/KESTRIN: 5.0 MB needed, 1.0 MB free; the device was not "
    u"changed";
constexpr BannerSize kBanner{40, 10};

// The dialog as its template lays it out, showing a failure.
StatusView FailureView() {
  StatusView view;
  view.layout = StatusLayout{264,
                             155,
                             {7, 7, 160, 84},
                             {175, 7, 82, 84},
                             {9, 102, 240, 12},
                             {9, 119, 240, 12},
                             {7, 136, 192, 12},
                             {207, 136, 50, 13}};
  view.aboutText = kAbout;
  view.title = u"ERROR";
  view.message = u"Update error, please retry !";
  view.reason = kReason;
  view.progressShown = true;
  return view;
}

Text Joined(const std::vector<Text>& lines) {
  Text joined;
  for (const Text& line : lines) joined += (joined.empty() ? u"" : u" ") + line;
  return joined;
}

std::string Narrow(const Text& text) { return std::string(text.begin(), text.end()); }

// On every size, the status lines, the bar and OK are on the screen, each
// on lines of its own, top to bottom, inside the frame when there is one;
// the banner and the about panel are shown whole or not at all.
TEST(TerminalLayoutTest, TheStatusTheBarAndOkAlwaysShowAndThePanelsGiveWayWhole) {
  const struct {
    int columns, lines;
    bool frame, banner, about, reasonWhole;
  } cases[] = {
      {80, 24, true, true, true, true},    {120, 30, true, true, true, true},
      {40, 24, true, false, true, true},   {80, 8, true, false, false, true},
      {20, 5, false, false, false, false}, {60, 12, true, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.lines));
    const StatusView view = FailureView();
    const TerminalLayout placed = LayOutTerminal(view, c.columns, c.lines, kBanner, Cells);
    EXPECT_EQ(placed.frame, c.frame);
    EXPECT_EQ(placed.bannerLines > 0, c.banner);
    EXPECT_EQ(!placed.about.lines.empty(), c.about);
    if (!placed.about.lines.empty()) {
      EXPECT_EQ(placed.about.lines, WrapText(kAbout, placed.about.width, Cells));
      EXPECT_LE(placed.about.column + placed.about.width, c.columns - 1);
    }
    if (c.banner) {
      EXPECT_LE(kBanner.width, placed.bannerWidth);
    }

    int next = placed.frame ? placed.frameTop + 1 : 0;
    for (const PlacedLines* text :
         {&placed.about, &placed.title, &placed.message, &placed.reason}) {
      if (text == &placed.about && text->lines.empty()) continue;
      ASSERT_FALSE(text->lines.empty());
      EXPECT_GE(text->line, next);
      next = text->line + static_cast<int>(text->lines.size());
      for (const Text& line : text->lines) EXPECT_LE(Cells(line), text->width) << Narrow(line);
      EXPECT_LE(text->column + text->width, c.columns - 1);
    }
    EXPECT_GE(placed.barLine, next);
    EXPECT_LT(placed.barLine, c.lines);
    if (placed.frame) {
      EXPECT_LT(placed.barLine, placed.frameBottom);
      EXPECT_LT(placed.frameBottom, c.lines);
    }
    EXPECT_LT(placed.barColumn + placed.barWidth, placed.okColumn + 1);
    EXPECT_LE(placed.okColumn + placed.okWidth, c.columns - 1);
    EXPECT_EQ(Joined(placed.reason.lines) == kReason, c.reasonWhole)
        << Narrow(Joined(placed.reason.lines));
  }
}

// What the dialog shows when nothing failed keeps the frame on the
// smallest terminal; a reason left out in part ends in "…".
TEST(TerminalLayoutTest, TheFrameGivesWayOnlyToAReasonAndACutReasonSaysSo) {
  StatusView view = FailureView();
  const TerminalLayout failed = LayOutTerminal(view, 20, 5, kBanner, Cells);
  ASSERT_EQ(failed.reason.lines.size(), 1u);
  EXPECT_EQ(failed.reason.lines.front().back(), kEllipsis);
  view.reason.clear();
  view.title = u"Found device on /media/anna/KESTRIN";
  view.message.clear();
  const TerminalLayout running = LayOutTerminal(view, 20, 5, kBanner, Cells);
  EXPECT_TRUE(running.frame);
  EXPECT_TRUE(running.reason.lines.empty());
  EXPECT_EQ(running.title.lines,
            std::vector<Text>{ElideInsidePath(view.title, running.title.width, Cells)});
  EXPECT_EQ(running.barLine, 3);
}

// While bytes go to the device, their figures are beneath the bar in the
// fullest form that fits across; they give way before the status, the bar,
// OK and the frame, and on a terminal of the dialog's height the frame
// keeps its size.
TEST(TerminalLayoutTest, TheFiguresAreBeneathTheBarAndGiveWayFirst) {
  StatusView view = FailureView();
  view.reason.clear();
  view.title = u"Updating /media/anna/KESTRIN/Vantrel/Maps/tur.it.2012.08/tur.dbp";
  view.message.clear();
  const StatusView without = view;
  view.figures = {false, 43'000'000, 159'000'000, 12e6, 10};
  const struct {
    int columns, lines;
    const char16_t* shown;  // null: none
  } cases[] = {
      {80, 24, u"43 MB of 159 MB \u00b7 12 MB/s \u00b7 about 10 s left"},
      {40, 24, u"43/159 MB \u00b7 12 MB/s \u00b7 10 s left"},
      {40, 6, u"43/159 MB \u00b7 12 MB/s \u00b7 10 s left"},
      {40, 5, nullptr},
      {10, 24, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.lines));
    const TerminalLayout placed = LayOutTerminal(view, c.columns, c.lines, kBanner, Cells);
    const TerminalLayout plain = LayOutTerminal(without, c.columns, c.lines, kBanner, Cells);
    EXPECT_EQ(placed.frame, plain.frame);
    EXPECT_EQ(placed.title.lines, plain.title.lines);
    if (!c.shown) {
      EXPECT_TRUE(placed.figures.lines.empty());
      EXPECT_EQ(placed.barLine, plain.barLine);
      continue;
    }
    ASSERT_EQ(placed.figures.lines, std::vector<Text>{c.shown});
    EXPECT_EQ(placed.figures.line, placed.barLine + 1);
    EXPECT_LE(placed.figures.column + placed.figures.width, c.columns - 2);
    EXPECT_LT(placed.figures.line, placed.frameBottom);
    if (c.lines == 24) {
      EXPECT_EQ(placed.frameTop, plain.frameTop);
      EXPECT_EQ(placed.frameBottom, plain.frameBottom);
    }
  }
}

// Fewer lines than one for each part: the bar and OK stay, and the message
// before the title.
TEST(TerminalLayoutTest, OnTooFewLinesTheBarAndTheMessageStay) {
  const TerminalLayout placed = LayOutTerminal(FailureView(), 20, 2, kBanner, Cells);
  EXPECT_TRUE(placed.title.lines.empty());
  EXPECT_TRUE(placed.reason.lines.empty());
  EXPECT_EQ(placed.message.lines.size(), 1u);
  EXPECT_EQ(placed.message.line, 0);
  EXPECT_EQ(placed.barLine, 1);
}

}  // namespace
}  // namespace tovren
