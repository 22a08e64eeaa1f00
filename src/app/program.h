// The program as users run it: picks the front end, lets signals ask for a
// close, runs the application object, waits for the worker, and gives the
// process's exit status.
#pragma once

namespace tovren {

// 0 when the device was updated or was already up to date; 1 otherwise.
int RunProgram();

}  // namespace tovren
