// The update worker: the body of a run's worker thread. It prepares the
// device, installs the payload, and reports and records the outcome once
// the spill file written beside it has ended.
#pragma once

#include "workflow/update_run.h"

namespace tovren {

// Runs the whole update of the run's device, held and found by the start
// sequence, and ends the run once a spill written beside it has ended.
void UpdateWorker(UpdateRun& run);

// Ends the run of a device that already holds the release, once a spill
// written beside it has ended; a run asked to stop meanwhile ends stopped.
void EndUpToDate(UpdateRun& run);

}  // namespace tovren
