#include "ui/terminal_layout.h"

#include <algorithm>
#include <string>

#include "ui/figures_text.h"

namespace tovren {

namespace {

constexpr int kUnitsPerLine = 8;
// Blank lines above the title that the dialog has when there is room: the
// space its template leaves between the banner and the status lines.
constexpr int kGapAboveTitle = 2;

// The layout's dialog units across the terminal: columns share the width
// inside the frame as dialog units share the dialog's.
struct Columns {
  int width;        // the terminal's, the frame's included
  int layoutWidth;  // the dialog's, in units

  int Span(int units) const { return units * (width - 2) / std::max(layoutWidth, 1); }
  int Column(int units) const { return 1 + Span(units); }
};

// A status line's lines in width cells: a path shortened at its start,
// anything else wrapped.
std::vector<Text> StatusLines(const Text& text, int width, const TextMeasure& cells) {
  if (NamesAPath(text)) return {ElideInsidePath(text, width, cells)};
  return WrapLine(text, width, cells);
}

// The lines each part would take with all the room it wants.
struct WantedLines {
  int title = 0;
  int message = 0;
  int reason = 0;
  int figures = 0;
  int panel = 0;
  int naturalHeight = 0;
  // While devices have rows: how many, and which of them say why their run
  // failed; the summary's lines.
  bool fleet = false;
  std::vector<bool> rowReasons;
  int summary = 0;
};

// How many lines each part gets, from the lines there are, in the order of
// what matters.
struct LineCounts {
  int title = 0;
  int message = 0;
  int reason = 0;
  int bar = 1;
  int figures = 0;  // beneath the bar
  bool frame = false;
  int gapAboveTitle = 0;
  int gapAboveMessage = 0;
  int gapAboveBar = 0;
  int panel = 0;  // the banner and the about panel, with the blank below them
  int gapAboveRows = 0;
  int rows = 0;
  int more = 0;        // the line that counts the rows left out
  int rowReasons = 0;  // given to the first failed rows shown
  int gapAboveSummary = 0;
  int summary = 0;  // OK is on its first line

  int Fleet() const { return gapAboveRows + rows + more + rowReasons + gapAboveSummary + summary; }
  int Total() const {
    return (frame ? 2 : 0) + panel + gapAboveTitle + title + gapAboveMessage + message + reason +
           gapAboveBar + bar + figures + Fleet();
  }
};

// Gives up to wanted more lines to part out of the spare ones.
void Grow(int& part, int wanted, int& spare) {
  const int more = std::clamp(wanted, 0, spare);
  part += more;
  spare -= more;
}

// Every device its row where the spare lines allow; else the rows that fit
// and a line that counts the rest.
void GiveRows(LineCounts& counts, int rows, int& spare) {
  if (rows <= spare) {
    counts.rows = rows;
  } else if (spare > 0) {
    counts.rows = spare - 1;
    counts.more = 1;
  }
  spare -= counts.rows + counts.more;
}

LineCounts CountLines(int lines, const WantedLines& wanted) {
  LineCounts counts;
  counts.title = 1;
  counts.message = 1;
  counts.reason = wanted.reason > 0 ? 1 : 0;
  counts.summary = wanted.fleet ? 1 : 0;
  // Fewer lines than even one of each: the title goes first, then the
  // reason, then the message, then a bar that OK has left; OK stays.
  for (int* part : {&counts.title, &counts.reason, &counts.message}) {
    if (counts.Total() > lines) *part = 0;
  }
  if (wanted.fleet && counts.Total() > lines) counts.bar = 0;
  if (counts.Total() + 2 <= lines) counts.frame = true;
  int spare = std::max(0, lines - counts.Total());
  if (wanted.fleet) GiveRows(counts, static_cast<int>(wanted.rowReasons.size()), spare);
  Grow(counts.figures, wanted.figures, spare);
  if (wanted.fleet) {
    const auto shown = wanted.rowReasons.begin() + counts.rows;
    Grow(counts.rowReasons, static_cast<int>(std::count(wanted.rowReasons.begin(), shown, true)),
         spare);
  }
  if (counts.message > 0) Grow(counts.message, wanted.message - 1, spare);
  if (counts.reason > 0) Grow(counts.reason, wanted.reason - 1, spare);
  if (counts.title > 0) Grow(counts.title, wanted.title - 1, spare);
  Grow(counts.summary, wanted.summary - counts.summary, spare);
  if (counts.bar > 0) Grow(counts.gapAboveBar, 1, spare);
  if (counts.title > 0) Grow(counts.gapAboveMessage, 1, spare);
  if (wanted.fleet) {
    if (counts.rows + counts.more > 0) Grow(counts.gapAboveRows, 1, spare);
    Grow(counts.gapAboveSummary, 1, spare);
  }
  if (wanted.panel > 0 && spare >= wanted.panel + 1) {
    counts.panel = wanted.panel + 1;
    spare -= counts.panel;
    // The dialog's own height where there is room for it, so that the
    // frame keeps its size while the texts change.
    const int natural = wanted.naturalHeight + counts.Fleet();
    Grow(counts.gapAboveTitle, std::min(kGapAboveTitle, natural - counts.Total()), spare);
    Grow(counts.gapAboveBar, natural - counts.Total(), spare);
  }
  return counts;
}

// The lines of a text cut to count, the last ending in "…" when any was left
// out.
PlacedLines Place(std::vector<Text> lines, int count, int line, int column, int width,
                  const TextMeasure& cells) {
  PlacedLines placed{line, column, width, {}};
  if (count > 0)
    placed.lines = KeepLines(std::move(lines), static_cast<std::size_t>(count), width, cells);
  return placed;
}

// The columns the devices' rows share, so that their bars and states line
// up: the device as wide as the widest (up to two fifths of the room), the
// bar, the state as wide as the widest word it may say, and the figures
// where a bar of its own leaves them room; where it does not, the device
// has what a short bar leaves.
struct RowColumns {
  int device = 0;
  int deviceWidth = 0;
  int bar = 0;
  int barWidth = 0;
  int state = 0;
  int stateWidth = 0;
  int figures = 0;
  int figuresWidth = 0;
  int end = 0;  // the room's right edge
};

constexpr int kDeviceCellsAtLeast = 8;
constexpr int kBarCellsAtLeast = 10;
constexpr int kBarCellsAtMost = 24;
// The widest of the shortest forms of figures ("159/159 MB"), and of the
// forms with the pace ("159/159 MB · 12 MB/s"), which the bar leaves room
// for where it can.
constexpr int kFiguresCellsAtLeast = 10;
constexpr int kFiguresCellsWanted = 20;

RowColumns RowColumnsFor(const StatusView& view, int column, int width, const TextMeasure& cells) {
  int widestDevice = 0;
  int stateWidth = 0;
  for (const char16_t* word : {u"100%", u"updated", u"up-to-date", u"failed", u"cancelled"})
    stateWidth = std::max(stateWidth, cells(word));
  for (const DeviceRowView& row : view.devices) {
    widestDevice = std::max(widestDevice, cells(ScrubForDisplay(row.device)));
    stateWidth = std::max(stateWidth, cells(DeviceRowState(row, view.progressEnd)));
  }
  RowColumns at;
  at.end = column + width;
  at.device = column;
  at.deviceWidth = std::min(widestDevice, std::max(kDeviceCellsAtLeast, width * 2 / 5));
  int rest = width - at.deviceWidth - 1 - stateWidth - 1;
  if (rest >= 2 * kBarCellsAtLeast + 1 + kFiguresCellsAtLeast) {
    at.barWidth = std::clamp(rest - 1 - kFiguresCellsWanted, kBarCellsAtLeast, kBarCellsAtMost);
    at.figuresWidth = rest - at.barWidth - 1;
  } else {
    // No room for figures: the device has what a short bar leaves.
    at.deviceWidth =
        std::min(widestDevice, std::max(at.deviceWidth, rest + at.deviceWidth - kBarCellsAtLeast));
    at.deviceWidth = std::max(1, std::min(at.deviceWidth, width - 1 - stateWidth));
    rest = width - at.deviceWidth - 1 - stateWidth - 1;
    if (rest >= 3) at.barWidth = rest;
  }
  at.bar = at.device + at.deviceWidth + 1;
  at.state = at.barWidth > 0 ? at.bar + at.barWidth + 1 : at.bar;
  at.stateWidth = std::max(0, std::min(stateWidth, at.end - at.state));
  at.figures = at.state + at.stateWidth + 1;
  return at;
}

// One device's row at its line, its texts fitted into their columns.
PlacedDeviceRow PlaceRow(const StatusView& view, std::size_t device, int line, const RowColumns& at,
                         const TextMeasure& cells) {
  const DeviceRowView& row = view.devices[device];
  PlacedDeviceRow placed;
  placed.device = device;
  placed.line = line;
  placed.deviceColumn = at.device;
  placed.name = ElideInsidePath(ScrubForDisplay(row.device), at.deviceWidth, cells);
  placed.barColumn = at.bar;
  placed.barWidth = at.barWidth;
  placed.stateColumn = at.state;
  placed.state = CutAtEnd(DeviceRowState(row, view.progressEnd), at.stateWidth, cells);
  placed.figuresColumn = at.figures;
  if (at.figuresWidth > 0) placed.figures = FitFigures(row.figures, at.figuresWidth, cells);
  return placed;
}

// Cells a row's reason is set in by, beneath the row's device.
constexpr int kReasonIndent = 2;

// The reason a device's run failed, on one line beneath its row (its start:
// the whole reason stays on the terminal once the dialog has ended), across
// the row's whole width but for an indent that sets it apart from the
// devices' names.
PlacedLines PlaceRowReason(const Text& reason, int line, const RowColumns& at,
                           const TextMeasure& cells) {
  const int column = at.device + std::min(kReasonIndent, at.end - at.device - 1);
  const int width = at.end - column;
  return {line, column, width, {CutAtEnd(reason, width, cells)}};
}

Text RowsLeftOut(std::size_t count) {
  return Text(1, kEllipsis) + u" and " + Widen(std::to_string(count)) + u" more";
}

}  // namespace

TerminalLayout LayOutTerminal(const StatusView& view, int columns, int lines, BannerSize banner,
                              const TextMeasure& cells) {
  const StatusLayout& layout = view.layout;
  const Columns across{columns, layout.width};
  TerminalLayout placed;

  // The texts at their columns, in the room up to a blank before the frame.
  const int textColumn = across.Column(layout.title.x);
  const int textRoom = columns - 2 - textColumn;
  std::vector<Text> title = StatusLines(view.title, textRoom, cells);
  std::vector<Text> message = StatusLines(view.message, textRoom, cells);
  std::vector<Text> reason;
  if (!view.reason.empty()) reason = WrapLine(view.reason, textRoom, cells);
  std::vector<Text> figures;
  if (Text line = FitFigures(view.figures, textRoom, cells); !line.empty())
    figures.push_back(std::move(line));

  // The banner beside the about panel where both fit whole; else the about
  // panel alone in the banner's place; else neither.
  const int panelLinesAtMost = std::max(layout.about.height / kUnitsPerLine, banner.lines);
  placed.bannerColumn = across.Column(layout.banner.x);
  placed.bannerWidth = across.Span(layout.banner.width);
  placed.about.column = across.Column(layout.about.x);
  placed.about.width = columns - 1 - placed.about.column;
  std::vector<Text> about = WrapText(view.aboutText, placed.about.width, cells);
  bool bannerShown = banner.lines > 0 && banner.width <= placed.bannerWidth &&
                     static_cast<int>(about.size()) <= panelLinesAtMost;
  if (!bannerShown) {
    placed.about.column = placed.bannerColumn;
    placed.about.width = columns - 2 - placed.about.column;
    about = WrapText(view.aboutText, placed.about.width, cells);
  }
  const int aboutLines = static_cast<int>(about.size());
  const int panelLines = bannerShown ? std::max(banner.lines, aboutLines) : aboutLines;

  // While devices have rows, the summary goes before OK on its line.
  const bool fleet = !view.devices.empty();
  placed.okColumn = across.Column(layout.ok.x);
  placed.okWidth = std::max(across.Span(layout.ok.width), 4);
  const int summaryRoom = placed.okColumn - 1 - textColumn;
  std::vector<Text> summary;
  if (fleet) summary = WrapLine(view.summary, summaryRoom, cells);

  WantedLines wanted;
  wanted.title = static_cast<int>(title.size());
  wanted.message = static_cast<int>(message.size());
  wanted.reason = static_cast<int>(reason.size());
  wanted.figures = static_cast<int>(figures.size());
  wanted.panel = panelLines;
  wanted.naturalHeight = layout.height / kUnitsPerLine + 2;
  wanted.fleet = fleet;
  for (const DeviceRowView& row : view.devices) wanted.rowReasons.push_back(!row.reason.empty());
  wanted.summary = static_cast<int>(summary.size());
  const LineCounts counts = CountLines(lines, wanted);

  int line = std::max(0, (lines - counts.Total()) / 2);
  placed.frame = counts.frame;
  placed.frameTop = line;
  if (counts.frame) ++line;
  if (counts.panel > 0) {
    placed.bannerLine = line;
    placed.bannerLines = bannerShown ? banner.lines : 0;
    placed.about.line = line;
    placed.about.lines = std::move(about);
    line += counts.panel;
  }
  line += counts.gapAboveTitle;
  placed.title = Place(std::move(title), counts.title, line, textColumn, textRoom, cells);
  line += counts.title + counts.gapAboveMessage;
  placed.message = Place(std::move(message), counts.message, line, textColumn, textRoom, cells);
  line += counts.message;
  placed.reason = Place(std::move(reason), counts.reason, line, textColumn, textRoom, cells);
  line += counts.reason + counts.gapAboveBar;
  placed.barLine = line;
  placed.barColumn = across.Column(layout.progress.x);
  placed.barWidth = across.Span(layout.progress.width);
  // Where OK has left the bar's line, the bar reaches to OK's right edge.
  if (fleet)
    placed.barWidth = counts.bar > 0 ? placed.okColumn + placed.okWidth - placed.barColumn : 0;
  placed.okLine = placed.barLine;
  line += counts.bar;
  placed.figures = Place(std::move(figures), counts.figures, line, textColumn, textRoom, cells);
  line += counts.figures;
  if (fleet) {
    line += counts.gapAboveRows;
    const RowColumns at = RowColumnsFor(view, textColumn, textRoom, cells);
    int reasonsLeft = counts.rowReasons;
    for (std::size_t device = 0; device < static_cast<std::size_t>(counts.rows); ++device) {
      PlacedDeviceRow row = PlaceRow(view, device, line++, at, cells);
      const Text& why = view.devices[device].reason;
      if (!why.empty() && reasonsLeft > 0) {
        row.reason = PlaceRowReason(why, line++, at, cells);
        --reasonsLeft;
      }
      placed.devices.push_back(std::move(row));
    }
    if (counts.more > 0) {
      const std::size_t leftOut = view.devices.size() - placed.devices.size();
      placed.more = Place({RowsLeftOut(leftOut)}, 1, line++, textColumn, textRoom, cells);
    }
    line += counts.gapAboveSummary;
    placed.summary =
        Place(std::move(summary), counts.summary, line, textColumn, summaryRoom, cells);
    placed.okLine = line;
    line += counts.summary;
  }
  placed.frameBottom = line;
  return placed;
}

}  // namespace tovren
