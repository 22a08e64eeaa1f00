#include "workflow/start_sequence.h"

#include "platform/file_error.h"
#include "status/message_catalog.h"
#include "workflow/device_discovery.h"
#include "workflow/start_steps.h"
#include "workflow/update_worker.h"
#include "workflow/version_marker.h"

namespace tovren {

namespace {

// The one device among the volumes, named by its drive and the map release
// folder found on it. False when there is not exactly one; the failure is
// posted.
bool FindTheDevice(UpdateRun& run, Text& drive, Text& folder) {
  Text whyNone;
  const int count = FindDevice(run.volumes(), drive, folder, &whyNone);
  if (const std::optional<SearchFailure> none = NoDeviceFound(count, whyNone)) {
    run.Fail(none->outcome, none->messageKey, none->reason);
    return false;
  }
  if (count > 1) {
    run.Fail(RunOutcome::SeveralDevices, "multiple.devices",
             u"more than one volume holds " + ReleaseFoldersShown() + u" (one of them is " +
                 ShowNativeName(drive) + u"); --all updates them all");
    return false;
  }
  return true;
}

}  // namespace

// A failed write of the spill leaves the sequence as a FileError, which the
// dialog reports in its error box: the run has failed with it, and says why.
// The spill's copy under way never raises it: its failure is told by the
// run that waits for it.
void StartSequence(UpdateRun& run, const MessageBoxPresenter& showMessageBox,
                   const CloseProbe& closeAsked) try {
  StatusBoard& board = run.board();
  board.Post(LookupMessage("search.devices"), Text(), KeepProgress, false);

  Text drive;
  Text folder;
  if (!FindTheDevice(run, drive, folder)) return;
  board.Post(FormatText(LookupMessage("found.device"), ShowNativeName(drive)), Text(), KeepProgress,
             false);
  if (!HoldDevice(run, drive, folder)) return;

  // The spill is begun before the marker is read, so it is written even for
  // a device that turns out to be up to date. Where the payload is read
  // from the executable's own file, the spill file is written beside the
  // update, and the run waits for it only before it ends.
  const StartedSpill spill = StartSpill(run.settings(), showMessageBox);
  if (spill.failure) {
    run.Fail(RunOutcome::Failed, "update.error", *spill.failure);
    return;
  }
  spill.HandTo(run);
  // A spill written whole first takes a while, and the dialog takes up a
  // close only once this tick is over: one asked for meanwhile must stop
  // the run before its worker changes the device.
  if (closeAsked()) run.AskToStop();
  const bool upToDate = !run.StopAsked() && IsReleaseInstalled(run.device());
  const bool updateNeeded = !upToDate && !run.StopAsked();
  // The run ends only once a spill under way has: the worker waits for it,
  // whatever the outcome, while the dialog goes on.
  const auto restOfTheRun = [&run, upToDate] { upToDate ? EndUpToDate(run) : UpdateWorker(run); };
  if (!updateNeeded && !spill.underWay) return restOfTheRun();
  if (run.worker().Start(restOfTheRun)) return;
  // Without a thread only the wait for the spill is left to do here.
  if (!updateNeeded) return restOfTheRun();
  run.WaitForSpill();
  run.Fail(RunOutcome::Failed, "update.error",
           u"the update cannot be started: no thread can be made");
} catch (const FileError& error) {
  run.FailUnposted(RunOutcome::Failed, SpillWriteFailure(run.settings(), error.errorNumber()));
  throw;
}

}  // namespace tovren
