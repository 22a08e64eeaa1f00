/*
 * Folds the eight run outcomes into three exit statuses.
 */
#include "workflow/run_outcome.h"

namespace tovren {

int ExitStatusOf(RunOutcome value) {
  switch (value) {
    case RunOutcome::Updated:
    case RunOutcome::UpToDate:
      return kExitUpdated;
    case RunOutcome::NoDevice:
    case RunOutcome::SeveralDevices:
    case RunOutcome::VolumesUnreadable:
      return kExitNoDevice;
    case RunOutcome::Failed:
    case RunOutcome::Cancelled:
    case RunOutcome::Pending:
      break;
  }
  // Outside the switch, so a value that matches no case also counts as failed.
  return kExitFailed;
}

}  // namespace tovren
