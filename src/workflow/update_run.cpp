/*
 * Keeps the state of one run that the start sequence, the worker and the front end work on. The
 * device, the map folder and the payload's place are plain members, filled before the worker
 * starts; the outcome and the stage are atomic, because threads may use them at the same time. The
 * stage leaves Untouched at most once, which settles whether a stop or the first change to the
 * device came first.
 */
#include "workflow/update_run.h"

#include <utility>

#include "payload/payload_spill.h"
#include "platform/failure_reason.h"
#include "release/release.h"
#include "status/message_catalog.h"

namespace tovren {

RunSettings DefaultRunSettings() {
  RunSettings settings;
  settings.spillFile = Widen(release::kSpillFile);
  return settings;
}

UpdateRun::UpdateRun(RunSettings settings, VolumeSource volumes)
    : settings_(std::move(settings)), volumes_(std::move(volumes)) {}

UpdateRun::~UpdateRun() { worker_.Join(); }

Text UpdateRun::SpillPath() const {
  return SpillFilePlace(settings_.spillFile, settings_.spillFolder);
}

void UpdateRun::ReadPayloadFromExecutable(ArchiveSpan span, std::shared_ptr<SpillUnderWay> spill) {
  payloadInExecutable_ = span;
  spill_ = std::move(spill);
}

void UpdateRun::WaitForSpill() {
  if (spill_) spill_->WaitForEnd();
}

// Has to come before any use of device(), which dereferences the optional without a check.
void UpdateRun::TakeDevice(HeldDevice device, Text mapFolder) {
  device_ = std::move(device);
  mapFolder_ = std::move(mapFolder);
}

void UpdateRun::End(RunOutcome outcome, const char* titleKey, const char* messageKey,
                    std::int32_t progress) {
  // Stored before the post, so that whoever reacts to the post does not still read Pending.
  outcome_ = outcome;
  board_.Post(LookupMessage(titleKey), LookupMessage(messageKey), progress, true);
}

void UpdateRun::Fail(RunOutcome outcome, const char* messageKey, const Text& reason) {
  TellFailureReason(reason);
  FailTold(outcome, messageKey, reason);
}

void UpdateRun::FailTold(RunOutcome outcome, const char* messageKey, const Text& reason) {
  outcome_ = outcome;
  board_.Post(LookupMessage("error"), LookupMessage(messageKey), KeepProgress, true, reason);
}

bool UpdateRun::AskToStop() {
  DeviceStage stage = DeviceStage::Untouched;
  // One of this and BeginChangingDevice comes first; the other sees it.
  stage_.compare_exchange_strong(stage, DeviceStage::StopAsked);
  // A failed exchange puts the stage it found into the local: StopAsked on a second request, which
  // still returns true, or BeingChanged, which returns false.
  return stage != DeviceStage::BeingChanged;
}

bool UpdateRun::BeginChangingDevice() {
  DeviceStage stage = DeviceStage::Untouched;
  return stage_.compare_exchange_strong(stage, DeviceStage::BeingChanged);
}

RunOutcome UpdateRun::outcome() const {
  // A run stopped in time ends without an outcome of its own: the start
  // sequence or the worker only leave it where it was.
  const RunOutcome recorded = outcome_;
  // A recorded outcome wins over a stop: one asked for after UpToDate was stored still reads
  // UpToDate.
  if (recorded == RunOutcome::Pending && StopAsked()) return RunOutcome::Cancelled;
  return recorded;
}

void UpdateRun::FailUnposted(RunOutcome outcome, const Text& reason) {
  TellFailureReason(reason);
  outcome_ = outcome;
}

}  // namespace tovren
