// Ejecting the device once the run has let it go: unmounted through the
// desktop's own disk service where the desktop mounted it (udisksctl
// unmount, then power-off), else with umount(2) where this process may.
#pragma once

#include <optional>
#include <vector>

#include "platform/text.h"
#include "platform/volumes.h"
#include "ui/front_end.h"

namespace tovren {

// Unmounts the volume mounted at the mount point. Nothing when it is
// unmounted (and the device can be unplugged); otherwise why not.
std::optional<Text> EjectDevice(const Text& mountPoint);

// Finds the device that now holds the release again, once the run has let it
// go, unmounts it, and tells in a message box on the front end whether it can
// be unplugged ("You can now unplug the device") or why not (on standard
// error too).
void EjectAndTell(const VolumeSource& volumes, FrontEnd& frontEnd, const Text& caption);

// Unmounts each of the devices (their DriveRoots) that now hold the release,
// once the run has let them go, and tells of each, in a message box that
// begins with its mount point, whether it can be unplugged or why not (on
// standard error too).
void EjectEachAndTell(const std::vector<Text>& drives, FrontEnd& frontEnd, const Text& caption);

}  // namespace tovren
