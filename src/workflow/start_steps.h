// The steps that the start sequence of one device and that of every device
// share: holding a device found, and beginning the payload's spill, with
// the reason of its failure.
#pragma once

#include <memory>
#include <optional>

#include "platform/message_box.h"
#include "platform/text.h"
#include "workflow/spill_under_way.h"
#include "workflow/update_run.h"

namespace tovren {

// Why the search leaves no device to update at all: the outcome, message
// key and reason the run fails with.
struct SearchFailure {
  RunOutcome outcome;
  const char* messageKey;
  Text reason;
};
// For the count of devices the search found (kDiscoveryFailed when the
// volumes cannot be listed), and the reason the volumes gave for listing
// none; nothing when a device was found.
std::optional<SearchFailure> NoDeviceFound(int count, const Text& whyNone);
// The release folders that make a volume a device, as reasons name them.
Text ReleaseFoldersShown();

// The device found at drive, opened and locked for the rest of the run: one
// update per device at a time. False when that cannot be; the run has then
// failed with the reason.
bool HoldDevice(UpdateRun& run, const Text& drive, const Text& folder);

// The spill of the payload to the settings' spill file, begun.
struct StartedSpill {
  // Why it cannot be written (its message box already shown); nothing when
  // it is written, or under way.
  std::optional<Text> failure;
  // Where the payload lies in the executable's file, checked against its
  // digest, for the runs to read it there while the spill file is written
  // beside them (underWay); nothing when the spill file was written whole
  // first, for the runs to read.
  std::optional<ArchiveSpan> inExecutable;
  std::shared_ptr<SpillUnderWay> underWay;

  // Has run read the payload where this spill leaves it.
  void HandTo(UpdateRun& run) const;
};

// Begins writing the payload to the settings' spill file (BeginSpill): what
// fails before the device may change is told here. A failed write raises
// FileError, which passes through.
StartedSpill StartSpill(const RunSettings& settings, const MessageBoxPresenter& showMessageBox);

// The reason of a spill whose write failed with the error number.
Text SpillWriteFailure(const RunSettings& settings, int errorNumber);

}  // namespace tovren
