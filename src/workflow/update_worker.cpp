#include "workflow/update_worker.h"

#include "payload/payload_installation.h"
#include "platform/files.h"
#include "status/message_catalog.h"
#include "status/status_board.h"
#include "workflow/device_preparation.h"
#include "workflow/release.h"
#include "workflow/run_outcome.h"
#include "workflow/shared_device.h"
#include "workflow/version_marker.h"

namespace tovren {

unsigned UpdateWorker(void* /*parameter*/) {
  const Text drive = DeviceDrive;
  const Text folder = DeviceMapFolder;

  PrepareDevice(drive, folder);
  const InstallationReport installation = InstallPayload(Widen(release::kSpillFile), drive);

  // Success is told only once everything written is on the device itself: a
  // device pulled out after the message must not hold a half-written release.
  if (installation.Completed() && SyncFileSystem(drive)) {
    PostStatus(LookupMessage("info"), LookupMessage("update.success"), kProgressComplete, true);
    WriteReleaseMarker(drive);
    RecordRunOutcome(RunOutcome::Updated);
  } else {
    // Nothing is recorded, so an older marker stays and the next run updates
    // the device again.
    PostStatus(LookupMessage("error"), LookupMessage("update.error"), KeepProgress, true);
    RecordRunOutcome(RunOutcome::Failed);
  }
  return 0;
}

}  // namespace tovren
