// Where the status dialog's parts go on a terminal of a given size. Across,
// the parts keep the columns their dialog units give them (the width inside
// the frame shared as the dialog's width is). Down, what matters comes
// first: the title, the message, the reason, the bar and OK always have a
// line; then the frame; then the figures beneath the bar (the fullest form
// that fits across); then the texts' further lines and the blank lines
// between the parts; the banner and the about panel last, each shown whole
// or not at all. A terminal too small for even the first gets what fits of
// them, the last line of a text ending in "…".
//
// While several devices are updated in one run, OK leaves the bar's line
// for the summary's, the last of the dialog, and the devices' rows go
// between the bar and the summary, one line each: as many as fit after the
// frame, the rest counted on a line of their own ("… and 3 more"); a
// failed device's reason goes on the line beneath its row where lines are
// left once every row has its own (the first failures first).
#pragma once

#include <cstddef>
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

// One device's row on one line, in columns: the device (cut as paths are),
// its bar, where its run stands (the share done, or the outcome once it
// has ended), and its figures where the width allows.
struct PlacedDeviceRow {
  std::size_t device = 0;  // the row's place in the view's devices
  int line = 0;
  int deviceColumn = 0;
  Text name;
  int barColumn = 0;
  int barWidth = 0;  // 0: no room for a bar
  int stateColumn = 0;
  Text state;
  int figuresColumn = 0;
  Text figures;        // empty when none are shown or none fit
  PlacedLines reason;  // beneath the row; no lines when none or no room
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
  // OK's line: the bar's, or the summary's while devices have rows.
  int okLine = 0;
  std::vector<PlacedDeviceRow> devices;  // the rows shown, in the view's order
  PlacedLines more;                      // "… and 3 more": the rows left out
  PlacedLines summary;                   // before OK on its line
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
