// A close asked for while the payload is spilled, as the whole-program
// tests stage it: the run's spill folder is the tests' FUSE device, which
// holds the spill's writes until the updater has been sent SIGTERM. The
// spill file is written beside the update, so the close comes once the
// device is being changed, and waits for the update's end and the spill's.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "updater_run_fixture.h"

namespace tovren::test {

// Runs the updater (with arguments) in the place, its current directory a
// faulty device over backing (its lines to log); once the spill's writes
// are held there and changing holds for the updater's output so far (the
// device, or every device, being changed), sends it SIGTERM, waits for the
// close to be said to be held, then lets the writes go; gives the run. A
// step that did not happen is noted in the place.
std::vector<UpdaterRun> RunClosedDuringTheSpill(
    const RunPlace& place, const std::filesystem::path& backing, const std::filesystem::path& log,
    const std::vector<std::string>& arguments,
    const std::function<bool(const std::string& output)>& changing);

}  // namespace tovren::test
