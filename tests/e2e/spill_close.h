// A close asked for while the payload is spilled, as the whole-program
// tests stage it: the run's spill folder is the tests' FUSE device, which
// holds the spill's writes until the updater has been sent SIGTERM.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "updater_run_fixture.h"

namespace tovren::test {

// Runs the updater (with arguments) in the place, its current directory a
// faulty device over backing (its lines to log), sends it SIGTERM once the
// spill's writes are held there, then lets them go; gives the run. A step
// that did not happen is noted in the place.
std::vector<UpdaterRun> RunClosedDuringTheSpill(const RunPlace& place,
                                                const std::filesystem::path& backing,
                                                const std::filesystem::path& log,
                                                const std::vector<std::string>& arguments = {});

}  // namespace tovren::test
