#include "workflow/shared_device.h"

namespace tovren {

Text DeviceDrive;
Text DeviceMapFolder;

}  // namespace tovren
