#include "workflow/version_marker.h"

#include <vector>

#include "workflow/release.h"
#include "workflow/text_lines.h"

namespace tovren {

namespace {

// Only the first line counts; a few more are read so that a marker with
// trailing lines reads like any other.
constexpr int kMarkerLinesRead = 10;

Text MarkerPath(const Text& drive) { return drive + Widen(release::kVersionMarkerFile); }

}  // namespace

bool IsReleaseInstalled(const Text& drive) {
  std::vector<Text> lines;
  ReadTextLines(MarkerPath(drive), lines, kMarkerLinesRead);
  if (lines.empty() || lines.front().empty()) return false;
  return lines.front() == Widen(release::kReleaseId);
}

void WriteReleaseMarker(const Text& drive) {
  WriteTextLines(MarkerPath(drive), {Widen(release::kReleaseId)});
}

}  // namespace tovren
