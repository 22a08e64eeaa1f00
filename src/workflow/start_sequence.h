// The start sequence: the first half of every run, on the user-interface
// thread. It searches for the device, tells the outcome on the run's status
// board, begins the payload's spill, and hands an update that is needed
// (or the wait for a spill under way) to the run's worker.
#pragma once

#include <functional>

#include "platform/message_box.h"
#include "workflow/update_run.h"

namespace tovren {

// Whether a close has been asked for that the dialog has not taken up yet:
// one that came while the sequence ran (a signal, or the close box, during
// the spill).
using CloseProbe = std::function<bool()>;

// Runs once per run, on the dialog's first tick; the spill's message boxes
// are shown with showMessageBox. A close asked for by the time the spill is
// begun (closeAsked, or a stop asked of the run) ends the run there, before
// the device is changed. Returns as soon as the worker has been started; a
// FileError raised by the spill's beginning ends the run as failed (its
// reason told) and leaves it to the caller, who reports it in a box.
void StartSequence(UpdateRun& run, const MessageBoxPresenter& showMessageBox,
                   const CloseProbe& closeAsked);

}  // namespace tovren
