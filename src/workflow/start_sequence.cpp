#include "workflow/start_sequence.h"

#include "payload/payload_spill.h"
#include "platform/worker_thread.h"
#include "status/message_catalog.h"
#include "status/status_board.h"
#include "workflow/device_discovery.h"
#include "workflow/release.h"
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

}  // namespace

void StartSequence() {
  PostStatus(LookupMessage("search.devices"), Text(), KeepProgress, false);

  Text drive;
  Text folder;
  const int count = FindDevice(drive, folder);
  if (count == kDiscoveryFailed) {
    PostEnd("error", "problem.device", KeepProgress, RunOutcome::Failed);
    return;
  }
  if (count == 0) {
    PostEnd("error", "no.device", KeepProgress, RunOutcome::Failed);
    return;
  }
  if (count > 1) {
    PostEnd("error", "multiple.devices", KeepProgress, RunOutcome::Failed);
    return;
  }

  DeviceDrive = drive;
  DeviceMapFolder = folder;
  PostStatus(FormatText(LookupMessage("found.device"), drive), Text(), KeepProgress, false);

  // The spill comes before the marker is read, so it is written even for a
  // device that turns out to be up to date.
  if (SpillPayload(Widen(release::kSpillFile)) == -1) {
    PostEnd("error", "update.error", KeepProgress, RunOutcome::Failed);
    return;
  }
  if (IsReleaseInstalled(drive)) {
    PostEnd("info", "maps.uptodate", kProgressComplete, RunOutcome::UpToDate);
    return;
  }
  if (!StartWorkerThread([] { return UpdateWorker(nullptr); })) {
    PostEnd("error", "update.error", KeepProgress, RunOutcome::Failed);
  }
}

}  // namespace tovren
