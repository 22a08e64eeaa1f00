#include "ui/terminal_layout.h"

#include <algorithm>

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

  int Total() const {
    return (frame ? 2 : 0) + panel + gapAboveTitle + title + gapAboveMessage + message + reason +
           gapAboveBar + bar + figures;
  }
};

// Gives up to wanted more lines to part out of the spare ones.
void Grow(int& part, int wanted, int& spare) {
  const int more = std::clamp(wanted, 0, spare);
  part += more;
  spare -= more;
}

LineCounts CountLines(int lines, int naturalHeight, int titleLines, int messageLines,
                      int reasonLines, int figuresLines, int panelLines) {
  LineCounts counts;
  counts.title = 1;
  counts.message = 1;
  counts.reason = reasonLines > 0 ? 1 : 0;
  // Fewer lines than even one of each: the title goes first, then the
  // reason, then the message; the bar and OK stay.
  for (int* part : {&counts.title, &counts.reason, &counts.message}) {
    if (counts.Total() > lines) *part = 0;
  }
  if (counts.Total() + 2 <= lines) counts.frame = true;
  int spare = std::max(0, lines - counts.Total());
  Grow(counts.figures, figuresLines, spare);
  if (counts.message > 0) Grow(counts.message, messageLines - 1, spare);
  if (counts.reason > 0) Grow(counts.reason, reasonLines - 1, spare);
  if (counts.title > 0) Grow(counts.title, titleLines - 1, spare);
  Grow(counts.gapAboveBar, 1, spare);
  if (counts.title > 0) Grow(counts.gapAboveMessage, 1, spare);
  if (panelLines > 0 && spare >= panelLines + 1) {
    counts.panel = panelLines + 1;
    spare -= counts.panel;
    // The dialog's own height where there is room for it, so that the
    // frame keeps its size while the texts change.
    Grow(counts.gapAboveTitle, std::min(kGapAboveTitle, naturalHeight - counts.Total()), spare);
    Grow(counts.gapAboveBar, naturalHeight - counts.Total(), spare);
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

  const int naturalHeight = layout.height / kUnitsPerLine + 2;
  const LineCounts counts = CountLines(
      lines, naturalHeight, static_cast<int>(title.size()), static_cast<int>(message.size()),
      static_cast<int>(reason.size()), static_cast<int>(figures.size()), panelLines);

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
  placed.okColumn = across.Column(layout.ok.x);
  placed.okWidth = std::max(across.Span(layout.ok.width), 4);
  line += counts.bar;
  placed.figures = Place(std::move(figures), counts.figures, line, textColumn, textRoom, cells);
  line += counts.figures;
  placed.frameBottom = line;
  return placed;
}

}  // namespace tovren
