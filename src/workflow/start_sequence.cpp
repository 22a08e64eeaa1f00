#include "workflow/start_sequence.h"

#include <cerrno>

#include "payload/payload_spill.h"
#include "platform/failure_reason.h"
#include "platform/files.h"
#include "platform/worker_thread.h"
#include "release/release.h"
#include "status/message_catalog.h"
#include "status/status_board.h"
#include "workflow/device_discovery.h"
#include "workflow/run_outcome.h"
#include "workflow/shared_device.h"
#include "workflow/update_worker.h"
#include "workflow/version_marker.h"

namespace tovren {

namespace {

// An outcome that ends the run: OK becomes available.
void PostEnd(const char* titleKey, const char* messageKey, std::int32_t progress,
             RunOutcome outcome) {
  RecordRunOutcome(outcome);
  PostStatus(LookupMessage(titleKey), LookupMessage(messageKey), progress, true);
}

// A run that fails, with its reason on standard error.
void PostFailure(const char* messageKey, const Text& reason) {
  TellFailureReason(reason);
  PostEnd("error", messageKey, KeepProgress, FailureOutcome(messageKey));
}

// The device, opened and locked for the rest of the run: one update per
// device at a time. Nothing when that cannot be; the failure is posted.
bool HoldDevice(const Text& drive) {
  std::optional<HeldDevice> device = HeldDevice::Hold(drive);
  if (!device) {
    PostFailure("update.error", u"cannot open the device at " + drive + u": " + ErrorText(errno));
    return false;
  }
  if (!device->TakeUpdateLock()) {
    PostFailure("update.error",
                u"another update is running on " + drive + u"; nothing was changed");
    return false;
  }
  DeviceHeld = std::move(device);
  return true;
}

}  // namespace

void StartSequence() {
  DeviceHeld.reset();
  PostStatus(LookupMessage("search.devices"), Text(), KeepProgress, false);

  Text drive;
  Text folder;
  const int count = FindDevice(drive, folder);
  const Text releaseFolders =
      Widen(release::kOldMapFolder) + u" or " + Widen(release::kNewMapFolder);
  if (count == kDiscoveryFailed) {
    PostFailure("problem.device", u"the machine's volumes cannot be listed");
    return;
  }
  if (count == 0) {
    PostFailure("no.device", u"no device: no volume holds " + releaseFolders);
    return;
  }
  if (count > 1) {
    PostFailure("multiple.devices", u"more than one volume holds " + releaseFolders +
                                        u" (one of them is " + drive + u")");
    return;
  }

  DeviceDrive = drive;
  DeviceMapFolder = folder;
  PostStatus(FormatText(LookupMessage("found.device"), drive), Text(), KeepProgress, false);
  if (!HoldDevice(drive)) return;

  // The spill comes before the marker is read, so it is written even for a
  // device that turns out to be up to date.
  const Text spillFile = Widen(release::kSpillFile);
  if (SpillPayload(spillFile) == -1) {
    PostFailure("update.error",
                u"the payload cannot be written to " + spillFile + u" in " + CurrentDirectory());
    return;
  }
  if (IsReleaseInstalled(*DeviceHeld)) {
    PostEnd("info", "maps.uptodate", kProgressComplete, RunOutcome::UpToDate);
    return;
  }
  if (!StartWorkerThread([] { return UpdateWorker(nullptr); })) {
    PostFailure("update.error", u"the update cannot be started: no thread can be made");
  }
}

}  // namespace tovren
