// How a run ended, as the process's exit status tells it: the start
// sequence and the update worker record it in the run, the application
// reads it once the dialog has ended and the worker has been waited for.
#pragma once

namespace tovren {

enum class RunOutcome {
  Pending,            // nothing decided yet (or the run stopped without an outcome)
  Updated,            // the release was installed and recorded
  UpToDate,           // the device already held the release
  Failed,             // the update did not complete, or could not start
  Cancelled,          // a close ended the run before the device was changed
  NoDevice,           // no volume holds the release folders
  SeveralDevices,     // more than one volume holds them
  VolumesUnreadable,  // the machine's volumes cannot be listed
};

// The process's exit status for an outcome.
inline constexpr int kExitUpdated = 0;   // updated, or already up to date
inline constexpr int kExitFailed = 1;    // the update failed, was cancelled, or never ended
inline constexpr int kExitNoDevice = 2;  // no device, several, or volumes that cannot be read
int ExitStatusOf(RunOutcome outcome);

}  // namespace tovren
