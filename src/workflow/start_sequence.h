// The start sequence: the first half of every run, on the user-interface
// thread. It searches for the device, tells the outcome on the status board,
// spills the payload, and hands an update that is needed to the worker.
#pragma once

namespace tovren {

// Runs once per process, on the dialog's first tick. Returns as soon as the
// worker has been started; a FileError raised by the spill leaves it to the
// caller.
void StartSequence();

}  // namespace tovren
