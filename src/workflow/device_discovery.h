// Device discovery: the device is the volume that holds the old or the new
// map release folder.
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

#include "platform/text.h"
#include "platform/volumes.h"

namespace tovren {

// FindDevice's result when the volumes cannot be listed.
inline constexpr int kDiscoveryFailed = -2;

// Replaces every "$DISK" of the template by the drive, drops one trailing
// backslash, and tests whether a file or a folder exists under the path;
// every failure counts as absent. A backslash of the drive's own is a byte
// of its mount point (a kept byte), never a separator, and is never dropped.
bool ProbeOnDrive(const Text& drive, const Text& pathTemplate);

// A device the search found: its volume's DriveRoot and the map release
// folder on it (the new one where a volume holds both).
struct FoundDevice {
  Text drive;
  Text folder;

  bool operator==(const FoundDevice&) const = default;
};

// Lists the devices among the volumes, in the volumes' order, the search
// stopping once it has found atMost of them. False when the volumes cannot
// be listed; the list is then empty. When no volume was listed for a reason
// the volumes give, whyNone gets it.
bool FindDevices(const VolumeSource& volumes, std::vector<FoundDevice>& found,
                 Text* whyNone = nullptr,
                 std::size_t atMost = std::numeric_limits<std::size_t>::max());

// Counts the devices: 0, 1, or 2 for two or more (the search stops at the
// second); kDiscoveryFailed when the volumes cannot be listed. Drive and
// folder name the last device found, both from the same volume, and are
// empty when none was found. When no volume was listed for a reason the
// volumes give (whyNone of VolumeSource), whyNone gets it.
int FindDevice(const VolumeSource& volumes, Text& drive, Text& folder, Text* whyNone = nullptr);

}  // namespace tovren
