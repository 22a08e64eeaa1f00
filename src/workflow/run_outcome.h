// How the run ended, as the process's exit status tells it: the start
// sequence and the update worker record it, the application reads it once
// the dialog has ended and the worker has been waited for.
#pragma once

namespace tovren {

enum class RunOutcome {
  Pending,   // nothing decided yet (or the run stopped without an outcome)
  Updated,   // the release was installed and recorded
  UpToDate,  // the device already held the release
  Failed,    // no device, several devices, or an update that did not complete
};

void RecordRunOutcome(RunOutcome outcome);
RunOutcome ReadRunOutcome();

// 0 when the device was updated or already up to date, 1 otherwise.
int ExitStatusOf(RunOutcome outcome);

}  // namespace tovren
