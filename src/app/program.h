// The program as users run it: opens the front end, lets signals ask for a
// close, runs the status dialog, waits for the worker, and gives the
// process's exit status.
#pragma once

#include <string_view>

#include "workflow/run_outcome.h"

namespace tovren {

// 0 when the device was updated or was already up to date; 1 otherwise.
int RunProgram();

// How the run ended, in the word the front ends close with.
std::string_view OutcomeWord(RunOutcome outcome);

}  // namespace tovren
