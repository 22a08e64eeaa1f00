// The update worker: the body of a run's worker thread. It prepares the
// device, installs the payload, and reports and records the outcome.
#pragma once

#include "workflow/update_run.h"

namespace tovren {

// Runs the whole update of the run's device, held and found by the start
// sequence.
void UpdateWorker(UpdateRun& run);

}  // namespace tovren
