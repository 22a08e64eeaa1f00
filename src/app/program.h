// The program as users run it: opens the front end, lets signals ask for a
// close, runs the status dialog, waits for the worker, and gives the
// process's exit status.
#pragma once

#include "app/command_line.h"

namespace tovren {

// Runs the update as the command line asks; gives the exit status of its
// outcome (ExitStatusOf).
int RunProgram(const CommandLine& line);

// Does what the arguments ask: prints the usage or the version, refuses a
// wrong command line, or runs the update. Gives the process's exit status.
int ProgramMain(int argc, char* const argv[]);

}  // namespace tovren
