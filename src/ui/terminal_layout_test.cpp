#include "ui/terminal_layout.h"

#include <gtest/gtest.h>

#include <string>

#include "ui/figures_text.h"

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

// A run of several devices, as it stands while some still run: the first
// of every four has failed, the second writes (with its figures), the third
// is updated, the fourth has not started.
StatusView FleetView(int devices) {
  StatusView view = FailureView();
  view.title = u"Updating " + Widen(std::to_string(devices)) + u" devices";
  view.message.clear();
  view.reason.clear();
  for (int i = 0; i < devices; ++i) {
    DeviceRowView row;
    row.device = u"/media/shop/KESTRIN" + Widen(std::to_string(i + 1));
    switch (i % 4) {
      case 0:
        row.title = u"ERROR";
        row.message = u"Update error, please retry !";
        row.reason = u"not enough space on " + row.device + u": 5.0 MB needed, 1.0 MB free";
        row.outcome = "failed";
        break;
      case 1:
        row.title = u"Updating " + row.device + u"/Vantrel/Maps/tur.it.2012.08/tur.dbp";
        row.progress = 512;
        row.figures = {false, 43'000'000, 159'000'000, 12e6, 10};
        break;
      case 2:
        row.title = u"INFORMATION";
        row.message = u"Update successful";
        row.progress = 1024;
        row.outcome = "updated";
        break;
    }
    view.devices.push_back(std::move(row));
  }
  view.summary = u"1 updated, 1 failed, 2 running";
  return view;
}

// On every size the summary and OK share the last line; the devices' rows
// come between the bar and the summary, the first ones in their order, as
// many as fit once the frame has its lines, the rest counted on a line of
// their own; a failed device's reason goes beneath its row only where every
// row has its line. Every part keeps inside the terminal and the rows'
// columns line up.
TEST(TerminalLayoutTest, TheDevicesRowsFitTheTerminalAndTheRestAreCounted) {
  const struct {
    int columns, lines, devices;
    bool frame;
    int rows;
    const char16_t* more;  // null: none
    int reasons;
    bool bars, figures;
  } cases[] = {
      {80, 24, 4, true, 4, nullptr, 1, true, true},
      {50, 24, 4, true, 4, nullptr, 1, true, false},
      {20, 24, 4, true, 4, nullptr, 1, false, false},
      {80, 24, 30, true, 17, u"\u2026 and 13 more", 0, true, true},
      {80, 11, 4, true, 4, nullptr, 1, true, true},
      {80, 10, 4, true, 4, nullptr, 0, true, true},
      {80, 9, 4, true, 2, u"\u2026 and 2 more", 0, true, true},
      {50, 5, 4, false, 0, u"\u2026 and 4 more", 0, true, false},
      {30, 3, 4, false, 0, nullptr, 0, true, false},
      {30, 1, 4, false, 0, nullptr, 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.lines) + ", " +
                 std::to_string(c.devices) + " devices");
    const StatusView view = FleetView(c.devices);
    const TerminalLayout placed = LayOutTerminal(view, c.columns, c.lines, kBanner, Cells);
    EXPECT_EQ(placed.frame, c.frame);
    ASSERT_EQ(placed.devices.size(), static_cast<std::size_t>(c.rows));
    EXPECT_EQ(placed.more.lines, c.more ? std::vector<Text>{c.more} : std::vector<Text>{});

    // Top to bottom, each on lines of its own: the run's bar, the rows
    // (each with its reason beneath), the count of the rest, the summary.
    const int top = placed.frame ? placed.frameTop + 1 : 0;
    const int bottom = placed.frame ? placed.frameBottom : c.lines;
    int next = std::max(top, placed.message.lines.empty() ? top : placed.message.line + 1);
    if (placed.barWidth > 0) {
      EXPECT_GE(placed.barLine, next);
      next = placed.barLine + 1;
    }
    int reasons = 0;
    for (std::size_t i = 0; i < placed.devices.size(); ++i) {
      const PlacedDeviceRow& row = placed.devices[i];
      EXPECT_EQ(row.device, i);
      EXPECT_GE(row.line, next);
      next = row.line + 1;
      EXPECT_EQ(row.barColumn, placed.devices.front().barColumn);
      EXPECT_EQ(row.stateColumn, placed.devices.front().stateColumn);
      EXPECT_EQ(row.barWidth > 0, c.bars);
      EXPECT_LT(row.deviceColumn + Cells(row.name), row.barColumn);
      EXPECT_EQ(row.name.back(), view.devices[i].device.back()) << Narrow(row.name);
      EXPECT_LE(row.stateColumn + Cells(row.state), c.columns - 2) << Narrow(row.state);
      EXPECT_EQ(row.state, DeviceRowState(view.devices[i], view.progressEnd));
      if (!row.figures.empty()) {
        EXPECT_LE(row.figuresColumn + Cells(row.figures), c.columns - 2) << Narrow(row.figures);
      }
      if (i % 4 == 1) {
        EXPECT_EQ(!row.figures.empty(), c.figures);
      }
      if (!row.reason.lines.empty()) {
        ++reasons;
        ASSERT_EQ(row.reason.lines.size(), 1u);
        EXPECT_EQ(row.reason.line, row.line + 1);
        EXPECT_LE(row.reason.column + Cells(row.reason.lines.front()), c.columns - 2);
        next = row.reason.line + 1;
      }
    }
    EXPECT_EQ(reasons, c.reasons);
    if (c.more) {
      EXPECT_GE(placed.more.line, next);
      next = placed.more.line + 1;
    }
    // The summary wrapped before OK, whole where the lines allow.
    ASSERT_FALSE(placed.summary.lines.empty());
    if (c.lines >= 9) {
      EXPECT_EQ(Joined(placed.summary.lines), view.summary);
    } else if (Joined(placed.summary.lines) != view.summary) {
      EXPECT_EQ(placed.summary.lines.back().back(), kEllipsis);
    }
    for (const Text& line : placed.summary.lines)
      EXPECT_LE(placed.summary.column + Cells(line), placed.okColumn - 1) << Narrow(line);
    EXPECT_GE(placed.summary.line, next);
    EXPECT_EQ(placed.okLine, placed.summary.line);
    EXPECT_LE(placed.okLine + static_cast<int>(placed.summary.lines.size()), bottom);
    EXPECT_LE(placed.okColumn + placed.okWidth, c.columns - 1);
  }
}

// Without rows the dialog is laid out as for one device: OK beside the bar.
TEST(TerminalLayoutTest, WithoutDevicesOkStaysBesideTheBar) {
  StatusView view = FleetView(3);
  const TerminalLayout fleet = LayOutTerminal(view, 80, 24, kBanner, Cells);
  view.devices.clear();
  view.summary.clear();
  const TerminalLayout single = LayOutTerminal(view, 80, 24, kBanner, Cells);
  EXPECT_EQ(single.okLine, single.barLine);
  EXPECT_TRUE(single.devices.empty());
  EXPECT_TRUE(single.summary.lines.empty());
  EXPECT_LT(single.barColumn + single.barWidth, single.okColumn + 1);
  // With rows, the run's bar reaches OK's right edge, which is below it.
  EXPECT_EQ(fleet.barColumn + fleet.barWidth, single.okColumn + single.okWidth);
  EXPECT_GT(fleet.okLine, fleet.barLine);
}

}  // namespace
}  // namespace tovren
