#include "app/outcome_word.h"

namespace tovren {

namespace {

constexpr std::string_view kUpdated = "updated";
constexpr std::string_view kUpToDate = "up-to-date";
constexpr std::string_view kCancelled = "cancelled";
constexpr std::string_view kFailed = "failed";

constexpr OutcomeWordMeaning kOutcomeWords[] = {
    {kUpdated, "the device was updated"},
    {kUpToDate, "the device already held the release"},
    {kCancelled, "the run was closed before anything on the device changed"},
    {kFailed, "the update failed, or there was no one device to update"},
};

}  // namespace

std::string_view OutcomeWord(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Updated:
      return kUpdated;
    case RunOutcome::UpToDate:
      return kUpToDate;
    case RunOutcome::Cancelled:
      return kCancelled;
    // The exit status tells the ways of not finding the device apart.
    case RunOutcome::Failed:
    case RunOutcome::NoDevice:
    case RunOutcome::SeveralDevices:
    case RunOutcome::VolumesUnreadable:
    // Every run ends in an outcome before the dialog does; one that did
    // not is told as its exit status tells it.
    case RunOutcome::Pending:
      break;
  }
  return kFailed;
}

std::span<const OutcomeWordMeaning> OutcomeWords() { return kOutcomeWords; }

}  // namespace tovren
