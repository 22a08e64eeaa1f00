/*
 * Turns what the device search, the update lock and the payload's spill report into either a run
 * ready to go on or a reason for its failure. HoldDevice fails the run itself, while NoDeviceFound
 * and StartSpill hand the reason back for their caller to post. A StartedSpill reaches a run
 * through HandTo, which has to happen before that run's worker starts.
 */
#include "workflow/start_steps.h"

#include <cerrno>
#include <utility>

#include "payload/payload_spill.h"
#include "platform/failure_reason.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "release/release.h"
#include "workflow/device_discovery.h"

namespace tovren {

namespace {

// The folder the spill file lands in, as the reason names it.
Text SpillFolderShown(const RunSettings& settings) {
  // The default folder "." would tell the user nothing, so the current directory is named in its
  // place.
  return settings.spillFolder == u"." ? CurrentDirectory() : settings.spillFolder;
}

Text SpillCannotBeWritten(const RunSettings& settings) {
  return u"the payload cannot be written to " + settings.spillFile + u" in " +
         SpillFolderShown(settings);
}

}  // namespace

Text ReleaseFoldersShown() {
  return Widen(release::kOldMapFolder) + u" or " + Widen(release::kNewMapFolder);
}

std::optional<SearchFailure> NoDeviceFound(int count, const Text& whyNone) {
  if (count == kDiscoveryFailed) {
    return SearchFailure{RunOutcome::VolumesUnreadable, "problem.device",
                         u"the machine's volumes cannot be listed"};
  }
  if (count == 0) {
    return SearchFailure{
        RunOutcome::NoDevice, "no.device",
        whyNone.empty() ? u"no device: no volume holds " + ReleaseFoldersShown() : whyNone};
  }
  // A count of 2 or more also ends here: whether several devices are an error is left to the
  // caller.
  return std::nullopt;
}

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

void StartedSpill::HandTo(UpdateRun& run) const {
  // The pointer is shared, so one spill can be handed to several runs.
  if (inExecutable) run.ReadPayloadFromExecutable(*inExecutable, underWay);
}

StartedSpill StartSpill(const RunSettings& settings, const MessageBoxPresenter& showMessageBox) {
  BegunSpill begun = BeginSpill(settings.spillFile, settings.spillFolder, showMessageBox);
  StartedSpill started;
  if (begun.result == SpillResult::ProgramDamaged) {
    started.failure = ExecutableFileShown() + u": this program file is damaged; download it again";
  } else if (begun.result == SpillResult::Failed) {
    // Copied before the text is built, since the calls that build it may change errno; at 0 the
    // reason ends without an error text.
    const int reason = errno;
    started.failure =
        SpillCannotBeWritten(settings) + (reason != 0 ? u": " + ErrorText(reason) : Text());
  } else if (begun.copy) {
    started.inExecutable = begun.inExecutable;
    started.underWay =
        std::make_shared<SpillUnderWay>(std::move(begun.copy), SpillCannotBeWritten(settings));
  }
  // When the spill file was written whole first, no branch above ran: all members are empty, and
  // HandTo leaves the run reading that file.
  return started;
}

Text SpillWriteFailure(const RunSettings& settings, int errorNumber) {
  return SpillCannotBeWritten(settings) + u": " + ErrorText(errorNumber);
}

}  // namespace tovren
