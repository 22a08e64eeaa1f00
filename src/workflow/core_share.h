// The cores each device's run may use while several devices are updated at
// once. The installation inflates on as many threads as the cores its
// thread may run on allow (InflationThreads), so a run held to its share
// of the process's cores makes threads for that share only: tens of devices
// make tens of threads, not hundreds, and each still has one at least.
#pragma once

#include <sched.h>

#include <cstddef>
#include <optional>

namespace tovren {

// The share of the device at index among count devices: an equal part of
// the cores the calling thread may run on (count above the cores: one
// core, shared in turn), consecutive and wrapping round, so that the
// shares spread over every core. Nothing for a run of one device, which
// keeps every core, and when the cores cannot be read.
std::optional<cpu_set_t> CoreShare(std::size_t index, std::size_t count);

// Holds the calling thread, and the threads it starts from now on, to the
// cores. False when the system refuses; the thread then keeps every core.
bool KeepToCores(const cpu_set_t& cores);

}  // namespace tovren
