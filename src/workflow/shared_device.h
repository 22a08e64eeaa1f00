// The device found by the start sequence, kept for the update worker. Both
// are written once, before the worker starts, and only read afterwards.
#pragma once

#include "platform/text.h"

namespace tovren {

// The device's DriveRoot.
extern Text DeviceDrive;
// The map release folder found on it, relative to the DriveRoot.
extern Text DeviceMapFolder;

}  // namespace tovren
