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
// entry stood in its place (a link, a special file, a read-only file, whose
// attribute is cleared as for every file the run replaces) is replaced as
// an entry, and what a link named is left alone. The new marker takes the
// place only once it is complete; temporary files that earlier writes cut
// short left beside it are removed. False, with errno set, when it was not
// written (a folder in its place, the device refusing it): the next run then
// finds no marker or the older one, and updates again.
bool WriteReleaseMarker(const HeldFolder& device);

// Removes the marker from the device, whatever kind of entry it is (a
// read-only file loses its attribute first), so that a run cut short never
// leaves a claim that the device is up to date. True when no marker is left,
// also when there was none; false, with errno set, when one stays: a folder
// in its place (EISDIR), which is never removed nor read as a marker, or a
// marker the device does not let go.
bool RemoveReleaseMarker(const HeldFolder& device);

}  // namespace tovren
