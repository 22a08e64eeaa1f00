// How many cores the calling thread may run on: the process's or the run's
// share of them, not the machine's. A run held to two of them gains nothing
// from threads that only take turns, and each device's run under --all is
// held to its own share.
#pragma once

#include <optional>

namespace tovren {

// Nothing when the system cannot tell.
std::optional<int> CoresOfCallingThread();

}  // namespace tovren
