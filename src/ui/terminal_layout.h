// Where the status dialog's parts go on a terminal of a given size. Across,
// the parts keep the columns their dialog units give them (the width inside
// the frame shared as the dialog's width is). Down, what matters comes
// first: the title, the message, the reason, the bar and OK always have a
// line; then the frame; then the figures beneath the bar (the fullest form
// that fits across); then the texts' further lines and the blank lines
// between the parts; the banner and the about panel last, each shown whole
// or not at all. A terminal too small for even the first gets what fits of
// them, the last line of a text ending in "…".
#pragma once

#include <vector>

#include "platform/text.h"
#include "ui/status_view.h"
#include "ui/text_fit.h"

namespace tovren {

// A text's lines, from the line given on.
struct PlacedLines {
  int line = 0;
  int column = 0;
  int width = 0;  // the room each line has
  std::vector<Text> lines;
};

struct TerminalLayout {
  // The frame's top and bottom line; no frame when there is no room for
  // one (then only its place across is kept).
  bool frame = false;
  int frameTop = 0;
  int frameBottom = 0;
  // The banner's picture, with the number of its lines in banner.lines
  // left empty (the picture is the front end's); not shown when no lines.
  int bannerLine = 0;
  int bannerColumn = 0;
  int bannerWidth = 0;
  int bannerLines = 0;
  PlacedLines about;  // no lines when not shown
  PlacedLines title;
  PlacedLines message;
  PlacedLines reason;  // no lines when there is no reason
  // The bar and OK share one line.
  int barLine = 0;
  int barColumn = 0;
  int barWidth = 0;
  int okColumn = 0;
  int okWidth = 0;
  PlacedLines figures;  // beneath the bar; no lines when none are shown
};

// The banner's picture as the layout sees it: how wide and how tall.
struct BannerSize {
  int width = 0;
  int lines = 0;
};

// The layout of the view's texts on a terminal of columns x lines cells;
// cells measures a text as the terminal shows it.
TerminalLayout LayOutTerminal(const StatusView& view, int columns, int lines, BannerSize banner,
                              const TextMeasure& cells);

}  // namespace tovren
