// The figures beneath the bar as the user reads them: "43 MB of 159 MB ·
// 12 MB/s · about 10 s left" where there is room, shorter forms where there
// is less, the pace and the time left only once they are known. A megabyte
// (MB) is 10^6 bytes, a kilobyte (kB) 10^3.
#pragma once

#include <vector>

#include "platform/text.h"
#include "ui/status_view.h"
#include "ui/text_fit.h"

namespace tovren {

// The forms of the figures' line, the fullest first, the shortest last;
// none when the figures are not shown.
std::vector<Text> FiguresForms(const ProgressFigures& figures);

// The fullest form that fits into width; empty when none does.
Text FitFigures(const ProgressFigures& figures, int width, const TextMeasure& measure);

// The bytes done of the total alone, as a log keeps them: "79/159 MB";
// empty when the figures are not shown.
Text BytesOfTotal(const ProgressFigures& figures);

// What a device's row says of where its run stands: the outcome's word once
// the run has ended, else the share done of progressEnd, rounded down, as
// "42%" (so that "100%" is never said before the end).
Text DeviceRowState(const DeviceRowView& row, int progressEnd);

}  // namespace tovren
