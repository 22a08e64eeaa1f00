// The one worker thread of a run. It is started here and kept joinable, so
// that the application can wait for it before the process ends: a running
// update and its final marker write are never cut short.
#pragma once

#include <chrono>
#include <functional>

namespace tovren {

// Starts the worker at once. False when a worker was already started or the
// thread cannot be created.
bool StartWorkerThread(std::function<unsigned()> body);

// True from the start of the worker until its body has returned.
bool WorkerRunning();

// Waits until the worker's body has returned or the deadline has passed,
// whichever comes first. True when no worker runs (it has ended, or none
// was started), so that a waiter learns of the end as it happens.
bool WaitForWorkerEnd(std::chrono::steady_clock::time_point deadline);

// Waits for the worker, if one was started; afterwards a new one may start.
void JoinWorkerThread();

}  // namespace tovren
