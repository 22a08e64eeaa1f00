// The device found by the start sequence, kept for the update worker. All
// three are written once, before the worker starts, and only read afterwards.
#pragma once

#include <optional>

#include "platform/held_device.h"
#include "platform/text.h"

namespace tovren {

// The device's DriveRoot, as the user reads it.
extern Text DeviceDrive;
// The map release folder found on it, relative to the DriveRoot.
extern Text DeviceMapFolder;
// The device itself, held with its update lock for the rest of the run.
extern std::optional<HeldDevice> DeviceHeld;

}  // namespace tovren
