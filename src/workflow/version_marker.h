// The version marker: a text file at the device's root naming the map
// release this updater installed last.
#pragma once

#include "platform/held_folder.h"

namespace tovren {

// True when the marker on the device names this release on its first line,
// exactly; a marker that is missing, unreadable, empty or different is not.
// Only a regular file is read: a link, a folder or a special file in the
// marker's place is never opened and reads as not installed.
bool IsReleaseInstalled(const HeldFolder& device);

// Replaces the marker on the device with one naming this release; whatever
// entry stood in its place (a link, a special file) is replaced as an entry,
// and what a link named is left alone. The new marker takes the place only
// once it is complete. A failure is not reported: the next run then finds
// no marker or the older one, and updates again.
void WriteReleaseMarker(const HeldFolder& device);

// Removes the marker from the device, whatever kind of entry it is, so that
// a run cut short never leaves a claim that the device is up to date. True
// when no marker is left, also when there was none; false when it could not
// be removed (a read-only file, the device unreachable). A folder in its
// place is left as it is and counts as no marker: it is never read as one.
bool RemoveReleaseMarker(const HeldFolder& device);

}  // namespace tovren
