#include "workflow/run_outcome.h"

#include <atomic>

namespace tovren {

namespace {
std::atomic<RunOutcome> outcome{RunOutcome::Pending};
}  // namespace

void RecordRunOutcome(RunOutcome value) { outcome = value; }

RunOutcome ReadRunOutcome() { return outcome; }

int ExitStatusOf(RunOutcome value) {
  return value == RunOutcome::Updated || value == RunOutcome::UpToDate ? 0 : 1;
}

}  // namespace tovren
