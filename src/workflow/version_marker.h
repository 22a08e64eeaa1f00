// The version marker: a text file at the device's root naming the map
// release this updater installed last.
#pragma once

#include "platform/text.h"

namespace tovren {

// True when the marker on that drive names this release on its first line,
// exactly; a marker that is missing, unreadable, empty or different is not.
bool IsReleaseInstalled(const Text& drive);

// Replaces the marker on that drive with one naming this release. A failure
// is not reported: the next run then finds no marker and updates again.
void WriteReleaseMarker(const Text& drive);

}  // namespace tovren
