#include "workflow/start_sequence.h"

#include <cerrno>

#include "payload/payload_spill.h"
#include "platform/failure_reason.h"
#include "platform/file_error.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "release/release.h"
#include "status/message_catalog.h"
#include "workflow/device_discovery.h"
#include "workflow/update_worker.h"
#include "workflow/version_marker.h"

namespace tovren {

namespace {

// The device, opened and locked for the rest of the run: one update per
// device at a time. False when that cannot be; the failure is posted.
bool HoldDevice(UpdateRun& run, const Text& drive, const Text& folder) {
  std::optional<HeldDevice> device = HeldDevice::Hold(drive);
  if (!device) {
    run.Fail(RunOutcome::Failed, "update.error",
             u"cannot open the device at " + ShowNativeName(drive) + u": " + ErrorText(errno));
    return false;
  }
  if (!device->TakeUpdateLock()) {
    run.Fail(RunOutcome::Failed, "update.error",
             u"another update is running on " + device->shownPath() + u"; nothing was changed");
    return false;
  }
  run.TakeDevice(std::move(*device), folder);
  return true;
}

// The one device among the volumes, named by its drive and the map release
// folder found on it. False when there is not exactly one; the failure is
// posted.
bool FindTheDevice(UpdateRun& run, Text& drive, Text& folder) {
  Text whyNone;
  const int count = FindDevice(run.volumes(), drive, folder, &whyNone);
  const Text releaseFolders =
      Widen(release::kOldMapFolder) + u" or " + Widen(release::kNewMapFolder);
  if (count == kDiscoveryFailed) {
    run.Fail(RunOutcome::VolumesUnreadable, "problem.device",
             u"the machine's volumes cannot be listed");
    return false;
  }
  if (count == 0) {
    run.Fail(RunOutcome::NoDevice, "no.device",
             whyNone.empty() ? u"no device: no volume holds " + releaseFolders : whyNone);
    return false;
  }
  if (count > 1) {
    run.Fail(RunOutcome::SeveralDevices, "multiple.devices",
             u"more than one volume holds " + releaseFolders + u" (one of them is " +
                 ShowNativeName(drive) + u")");
    return false;
  }
  return true;
}

// The folder the spill file lands in, as the reason names it.
Text SpillFolderShown(const RunSettings& settings) {
  return settings.spillFolder == u"." ? CurrentDirectory() : settings.spillFolder;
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
  const RunSettings& settings = run.settings();
  const SpillResult spill = SpillPayload(settings.spillFile, settings.spillFolder, showMessageBox);
  if (spill == SpillResult::ProgramDamaged) {
    run.Fail(RunOutcome::Failed, "update.error",
             ExecutableFileShown() + u": this program file is damaged; download it again");
    return;
  }
  if (spill == SpillResult::Failed) {
    const int reason = errno;
    run.Fail(RunOutcome::Failed, "update.error",
             u"the payload cannot be written to " + settings.spillFile + u" in " +
                 SpillFolderShown(settings) + (reason != 0 ? u": " + ErrorText(reason) : Text()));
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
  const RunSettings& settings = run.settings();
  run.FailUnposted(RunOutcome::Failed, u"the payload cannot be written to " + settings.spillFile +
                                           u" in " + SpillFolderShown(settings) + u": " +
                                           ErrorText(error.errorNumber()));
  throw;
}

}  // namespace tovren
