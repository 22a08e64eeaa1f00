/*
 * Waits for the spill's copy to end, at the latest on destruction, and uses a once flag so that
 * several waiting runs tell its failure a single time.
 */
#include "workflow/spill_under_way.h"

#include <utility>

#include "platform/failure_reason.h"

namespace tovren {

SpillUnderWay::SpillUnderWay(std::unique_ptr<SpillCopy> copy, Text failureStart)
    : copy_(std::move(copy)), failureStart_(std::move(failureStart)) {}

SpillUnderWay::~SpillUnderWay() { WaitForEnd(); }

void SpillUnderWay::WaitForEnd() {
  const int error = copy_->WaitForEnd();
  if (error == 0) return;
  std::call_once(told_, [&] { TellFailureReason(failureStart_ + u": " + ErrorText(error)); });
}

}  // namespace tovren
