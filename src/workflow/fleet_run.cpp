#include "workflow/fleet_run.h"

#include <string>
#include <utility>

#include "platform/failure_reason.h"
#include "platform/file_error.h"
#include "status/message_catalog.h"
#include "workflow/core_share.h"
#include "workflow/device_discovery.h"
#include "workflow/start_steps.h"
#include "workflow/update_worker.h"
#include "workflow/version_marker.h"

namespace tovren {

namespace {

Text CountOf(std::size_t count, const char16_t* one, const char16_t* many) {
  return Widen(std::to_string(count)) + u" " + (count == 1 ? one : many);
}

}  // namespace

FleetRun::FleetRun(RunSettings settings, VolumeSource volumes)
    : settings_(std::move(settings)), volumes_(std::move(volumes)) {}

FleetRun::~FleetRun() { JoinWorkers(); }

void FleetRun::ExpectDevices(std::size_t count) {
  expected_ = count;
  devices_.reserve(count);
}

UpdateRun& FleetRun::AddDevice(const Text& drive) {
  // The device's own run looks at its own volume alone.
  VolumeSource itsVolume([drive](std::vector<Text>& roots) {
    roots.push_back(drive);
    return true;
  });
  devices_.push_back({drive, std::make_unique<UpdateRun>(settings_, std::move(itsVolume))});
  UpdateRun& run = *devices_.back().run;
  if (stopAsked_) run.AskToStop();
  return run;
}

void FleetRun::DeviceRunEnded() {
  if (++ended_ == expected_) Conclude();
}

void FleetRun::Fail(RunOutcome outcome, const char* messageKey, const Text& reason) {
  FailUnposted(outcome, reason);
  board_.Post(LookupMessage("error"), LookupMessage(messageKey), KeepProgress, true, reason);
}

void FleetRun::FailUnposted(RunOutcome outcome, const Text& reason) {
  TellFailureReason(reason);
  failure_ = outcome;
}

bool FleetRun::AskToStop() {
  stopAsked_ = true;
  bool everyOneStops = true;
  for (const Device& device : devices_) everyOneStops = device.run->AskToStop() && everyOneStops;
  return everyOneStops;
}

bool FleetRun::AnyWorkerRunning() const {
  for (const Device& device : devices_) {
    if (device.run->worker().Running()) return true;
  }
  return false;
}

bool FleetRun::WaitForEveryWorker(std::chrono::steady_clock::time_point deadline) {
  for (const Device& device : devices_) {
    if (!device.run->worker().WaitForEnd(deadline)) return false;
  }
  return true;
}

void FleetRun::JoinWorkers() {
  for (const Device& device : devices_) device.run->worker().Join();
}

RunOutcome FleetRun::outcome() const {
  if (const RunOutcome failure = failure_; failure != RunOutcome::Pending) return failure;
  if (devices_.empty()) return stopAsked_ ? RunOutcome::Cancelled : RunOutcome::Pending;
  bool anyCancelled = false;
  bool allUpToDate = true;
  for (const Device& device : devices_) {
    switch (device.run->outcome()) {
      case RunOutcome::Pending:
        // Until every run has ended, the whole run has not.
        if (ended_ < expected_) return RunOutcome::Pending;
        return RunOutcome::Failed;
      case RunOutcome::Updated:
        allUpToDate = false;
        break;
      case RunOutcome::UpToDate:
        break;
      case RunOutcome::Cancelled:
        anyCancelled = true;
        allUpToDate = false;
        break;
      default:
        return RunOutcome::Failed;
    }
  }
  if (anyCancelled) return RunOutcome::Cancelled;
  return allUpToDate ? RunOutcome::UpToDate : RunOutcome::Updated;
}

void FleetRun::Conclude() {
  // A whole run that failed has said so already.
  if (failure_ != RunOutcome::Pending) return;
  std::size_t failed = 0;
  for (const Device& device : devices_) {
    const RunOutcome outcome = device.run->outcome();
    if (outcome != RunOutcome::Updated && outcome != RunOutcome::UpToDate &&
        outcome != RunOutcome::Cancelled) {
      ++failed;
    }
  }
  switch (outcome()) {
    case RunOutcome::Updated:
      board_.Post(LookupMessage("info"), LookupMessage("update.success"), kProgressComplete, true);
      return;
    case RunOutcome::UpToDate:
      board_.Post(LookupMessage("info"), LookupMessage("maps.uptodate"), kProgressComplete, true);
      return;
    case RunOutcome::Failed:
      // Each device's run has told its own reason; this one only counts.
      board_.Post(LookupMessage("error"), LookupMessage("update.error"), KeepProgress, true,
                  u"the update failed on " + Widen(std::to_string(failed)) + u" of " +
                      CountOf(devices_.size(), u"device", u"devices"));
      return;
    default:
      // Stopped by a close, which ends the dialog once every worker has.
      return;
  }
}

namespace {

// Every device found gets a run, held and locked; one that cannot be held
// ends its own run there.
void HoldEveryDevice(FleetRun& fleet, const std::vector<FoundDevice>& found) {
  fleet.ExpectDevices(found.size());
  for (const FoundDevice& device : found) {
    UpdateRun& run = fleet.AddDevice(device.drive);
    run.board().Post(FormatText(LookupMessage("found.device"), ShowNativeName(device.drive)),
                     Text(), KeepProgress, false);
    if (!HoldDevice(run, device.drive, device.folder)) fleet.DeviceRunEnded();
  }
}

// The runs still going: every device's run that holds its device, has not
// ended and was not stopped.
std::vector<UpdateRun*> RunsGoingOn(const FleetRun& fleet) {
  std::vector<UpdateRun*> going;
  for (const FleetRun::Device& device : fleet.devices()) {
    if (device.run->outcome() == RunOutcome::Pending && !device.run->StopAsked()) {
      going.push_back(device.run.get());
    }
  }
  return going;
}

// Ends every run still going with the whole run's failure, which the whole
// run has told once.
void FailEveryRun(FleetRun& fleet, const std::vector<UpdateRun*>& runs, const Text& reason) {
  for (UpdateRun* run : runs) {
    run->FailTold(RunOutcome::Failed, "update.error", reason);
    fleet.DeviceRunEnded();
  }
}

// An up-to-date device ends its run, once a spill under way has ended (on
// a thread of its own meanwhile); every other gets its worker, held to its
// share of the cores.
void StartEveryUpdate(FleetRun& fleet, const std::vector<UpdateRun*>& runs, bool spillUnderWay) {
  std::vector<UpdateRun*> updates;
  for (UpdateRun* run : runs) {
    if (!IsReleaseInstalled(run->device())) {
      updates.push_back(run);
      continue;
    }
    const auto endUpToDate = [&fleet, run] {
      EndUpToDate(*run);
      fleet.DeviceRunEnded();
    };
    if (!spillUnderWay || !run->worker().Start(endUpToDate)) endUpToDate();
  }
  if (updates.empty()) return;
  // Posted before any worker starts: the last one to end posts the whole
  // run's end, which must not be overwritten.
  fleet.board().Post(u"Updating " + CountOf(updates.size(), u"device", u"devices"), Text(),
                     KeepProgress, false);
  for (std::size_t i = 0; i < updates.size(); ++i) {
    UpdateRun& run = *updates[i];
    const std::optional<cpu_set_t> cores = CoreShare(i, updates.size());
    const bool started = run.worker().Start([&fleet, &run, cores] {
      if (cores) KeepToCores(*cores);
      UpdateWorker(run);
      fleet.DeviceRunEnded();
    });
    if (!started) {
      run.WaitForSpill();
      run.Fail(RunOutcome::Failed, "update.error",
               u"the update cannot be started: no thread can be made");
      fleet.DeviceRunEnded();
    }
  }
}

}  // namespace

void FleetStartSequence(FleetRun& fleet, const MessageBoxPresenter& showMessageBox,
                        const CloseProbe& closeAsked) {
  StatusBoard& board = fleet.board();
  board.Post(LookupMessage("search.devices"), Text(), KeepProgress, false);
  std::vector<FoundDevice> found;
  Text whyNone;
  const bool listed = FindDevices(fleet.volumes(), found, &whyNone);
  const int count = listed ? static_cast<int>(found.size()) : kDiscoveryFailed;
  if (const std::optional<SearchFailure> none = NoDeviceFound(count, whyNone)) {
    fleet.Fail(none->outcome, none->messageKey, none->reason);
    return;
  }
  board.Post(u"Found " + CountOf(found.size(), u"device", u"devices"), Text(), KeepProgress, false);
  HoldEveryDevice(fleet, found);
  // Nothing to spill for when no device could be held.
  if (RunsGoingOn(fleet).empty()) return;
  bool spillUnderWay = false;
  try {
    const StartedSpill spill = StartSpill(fleet.settings(), showMessageBox);
    if (spill.failure) {
      fleet.Fail(RunOutcome::Failed, "update.error", *spill.failure);
      FailEveryRun(fleet, RunsGoingOn(fleet), *spill.failure);
      return;
    }
    // Every device's run reads the payload where the one spill leaves it.
    for (UpdateRun* run : RunsGoingOn(fleet)) spill.HandTo(*run);
    spillUnderWay = spill.underWay != nullptr;
  } catch (const FileError& error) {
    // Reported in the dialog's error box, as for one device.
    const Text reason = SpillWriteFailure(fleet.settings(), error.errorNumber());
    fleet.FailUnposted(RunOutcome::Failed, reason);
    FailEveryRun(fleet, RunsGoingOn(fleet), reason);
    throw;
  }
  // A spill written whole first takes a while, and the dialog takes up a
  // close only once this tick is over: one asked for meanwhile stops every
  // run before its worker starts. A spill still under way is waited for as
  // the runs are let go.
  if (closeAsked()) fleet.AskToStop();
  if (fleet.StopAsked()) {
    // Every run stopped so ends here, with nothing changed; no worker has
    // started yet to tell of it.
    for (const FleetRun::Device& device : fleet.devices()) {
      if (device.run->outcome() == RunOutcome::Cancelled) fleet.DeviceRunEnded();
    }
    return;
  }
  StartEveryUpdate(fleet, RunsGoingOn(fleet), spillUnderWay);
}

}  // namespace tovren
