#include "ui/figures_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tovren {

namespace {

constexpr double kMegabyte = 1e6;
constexpr double kKilobyte = 1e3;
// Below this total the sizes carry a tenth, so that a small release's bytes
// still move.
constexpr double kWholeMegabytesFrom = 10 * kMegabyte;
const Text kBetween = u" \u00b7 ";

Text Printed(const char* format, double value) {
  char digits[32];
  std::snprintf(digits, sizeof digits, format, value);
  return Widen(digits);
}

// Done and total in megabytes: done never rounded up, so that the line
// never claims more than the device holds.
struct Sizes {
  Text done;
  Text total;
};

Sizes SizesOf(const ProgressFigures& figures) {
  const double done = static_cast<double>(figures.doneBytes) / kMegabyte;
  const double total = static_cast<double>(figures.totalBytes) / kMegabyte;
  if (static_cast<double>(figures.totalBytes) >= kWholeMegabytesFrom) {
    return {Printed("%.0f", std::floor(done)), Printed("%.0f", std::round(total))};
  }
  return {Printed("%.1f", std::floor(done * 10) / 10),
          Printed("%.1f", std::round(total * 10) / 10)};
}

Text RateText(double bytesPerSecond) {
  if (bytesPerSecond >= kWholeMegabytesFrom)
    return Printed("%.0f MB/s", bytesPerSecond / kMegabyte);
  if (bytesPerSecond >= kMegabyte) return Printed("%.1f MB/s", bytesPerSecond / kMegabyte);
  return Printed("%.0f kB/s", std::max(1.0, std::round(bytesPerSecond / kKilobyte)));
}

// "10 s" up to ten seconds, then in steps of five up to a minute, then in
// whole minutes: the pace moves, and the figure should not jitter with it.
Text TimeText(std::int64_t seconds) {
  if (seconds <= 10)
    return Printed("%.0f s", static_cast<double>(std::max<std::int64_t>(1, seconds)));
  if (seconds < 60) return Printed("%.0f s", std::ceil(static_cast<double>(seconds) / 5) * 5);
  return Printed("%.0f min", std::round(static_cast<double>(seconds) / 60));
}

}  // namespace

std::vector<Text> FiguresForms(const ProgressFigures& figures) {
  if (!figures.Shown()) return {};
  const Sizes sizes = SizesOf(figures);
  const Text lead = figures.checking ? Text(u"Checked ") : Text();
  const Text full = lead + sizes.done + u" MB of " + sizes.total + u" MB";
  const Text brief = lead + sizes.done + u"/" + sizes.total + u" MB";
  if (figures.bytesPerSecond <= 0) return {full, brief};
  const Text rate = kBetween + RateText(figures.bytesPerSecond);
  if (figures.secondsLeft < 0) return {full + rate, brief + rate, brief};
  const Text left = TimeText(figures.secondsLeft) + u" left";
  return {full + rate + kBetween + u"about " + left, brief + rate + kBetween + left, brief + rate,
          brief};
}

Text FitFigures(const ProgressFigures& figures, int width, const TextMeasure& measure) {
  for (Text& form : FiguresForms(figures)) {
    if (measure(form) <= width) return std::move(form);
  }
  return Text();
}

Text BytesOfTotal(const ProgressFigures& figures) {
  if (!figures.Shown()) return Text();
  const Sizes sizes = SizesOf(figures);
  return sizes.done + u"/" + sizes.total + u" MB";
}

Text DeviceRowState(const DeviceRowView& row, int progressEnd) {
  if (!row.outcome.empty()) return Widen(row.outcome);
  const int end = std::max(progressEnd, 1);
  const int percent =
      static_cast<int>(std::clamp<std::int64_t>(std::int64_t{row.progress} * 100 / end, 0, 99));
  return Printed("%.0f%%", percent);
}

}  // namespace tovren
