// The update worker: the body of the one worker thread. It prepares the
// device, installs the payload, and reports and records the outcome.
#pragma once

namespace tovren {

// Runs the whole update of the device named by DeviceDrive and
// DeviceMapFolder. The parameter is not read; the exit code is always 0.
unsigned UpdateWorker(void* parameter);

}  // namespace tovren
