// Ejecting the device once the run has let it go: unmounted through the
// desktop's own disk service where the desktop mounted it (udisksctl
// unmount, then power-off), else with umount(2) where this process may.
#pragma once

#include <optional>

#include "platform/text.h"

namespace tovren {

// Unmounts the volume mounted at the mount point. Nothing when it is
// unmounted (and the device can be unplugged); otherwise why not.
std::optional<Text> EjectDevice(const Text& mountPoint);

}  // namespace tovren
