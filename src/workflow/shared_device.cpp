/*
 * Defines the shared device's process-wide variables; DeviceHeld starts out empty.
 */
#include "workflow/shared_device.h"

namespace tovren {

Text DeviceDrive;
Text DeviceMapFolder;
std::optional<HeldDevice> DeviceHeld;

}  // namespace tovren
