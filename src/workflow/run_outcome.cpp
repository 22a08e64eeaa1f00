#include "workflow/run_outcome.h"

#include <atomic>
#include <string_view>

namespace tovren {

namespace {
std::atomic<RunOutcome> outcome{RunOutcome::Pending};
}  // namespace

void RecordRunOutcome(RunOutcome value) { outcome = value; }

RunOutcome ReadRunOutcome() { return outcome; }

RunOutcome FailureOutcome(const char* messageKey) {
  const std::string_view key = messageKey;
  if (key == "no.device") return RunOutcome::NoDevice;
  if (key == "multiple.devices") return RunOutcome::SeveralDevices;
  if (key == "problem.device") return RunOutcome::VolumesUnreadable;
  return RunOutcome::Failed;
}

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
    case RunOutcome::Pending:
      break;
  }
  return kExitFailed;
}

}  // namespace tovren
