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

  // The spill comes before the marker is read, so it is written even for a
  // device that turns out to be up to date.
  if (const std::optional<Text> why = WriteSpill(run.settings(), showMessageBox)) {
    run.Fail(RunOutcome::Failed, "update.error", *why);
    return;
  }
  // The spill takes a while, and the dialog takes up a close only once this
  // tick is over: one asked for meanwhile must stop the run before its
  // worker starts.
  if (closeAsked()) run.AskToStop();
  if (run.StopAsked()) return;
  if (IsReleaseInstalled(run.device())) {
    run.End(RunOutcome::UpToDate, "info", "maps.uptodate", kProgressComplete);
    return;
  }
  if (!run.worker().Start([&run] { UpdateWorker(run); })) {
    run.Fail(RunOutcome::Failed, "update.error",
             u"the update cannot be started: no thread can be made");
  }
} catch (const FileError& error) {
  run.FailUnposted(RunOutcome::Failed, SpillWriteFailure(run.settings(), error.errorNumber()));
  throw;
}

}  // namespace tovren
